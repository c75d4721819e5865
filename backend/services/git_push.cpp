#include "services/git_push.h"

#include <vector>

#include "core/text.h"
#include "services/git.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr int kPushTimeoutMs = 120000;

const std::string kTerminal = ": push this repository from a terminal";

// A local remote's folder (absolute path or file:// address); empty for a remote on another machine.
fs::path local_remote(const std::string& url) {
    if (url.rfind("file://", 0) == 0) return url.substr(7);
    if (!url.empty() && url[0] == '/') return url;
    return {};
}

}  // namespace

bool pushable_remote(const std::string& url) {
    if (url.empty() || url.find_first_of("\n\r") != std::string::npos) return false;
    if (url.rfind("https://", 0) == 0 || url.rfind("ssh://", 0) == 0 || url.rfind("file://", 0) == 0) return true;
    if (url[0] == '/') return true;
    // scp-like "user@host:path": no scheme, a colon before any slash, and not an option.
    size_t colon = url.find(':'), slash = url.find('/');
    return url[0] != '-' && url.find("::") == std::string::npos && colon != std::string::npos && colon > 0 &&
           (slash == std::string::npos || colon < slash) && url.find("://") == std::string::npos;
}

PushOutcome commit_and_push(const fs::path& repo, const std::string& message) {
    PushOutcome out;
    auto branch = run_git(repo, {"symbolic-ref", "--short", "-q", "HEAD"});
    if (!branch || trim(*branch).empty()) {
        out.error = "No branch is checked out";
        return out;
    }
    out.branch = trim(*branch);
    auto url = run_git(repo, {"remote", "get-url", "--push", "origin"});
    if (!url || trim(*url).empty()) {
        out.error = "No remote configured";
        out.no_remote = true;
        return out;
    }
    std::string remote = trim(*url);
    if (run_git(repo, {"config", "--get", "remote.origin.vcs"})) {
        out.error = "The remote needs a helper program" + kTerminal;
        return out;
    }
    if (!pushable_remote(remote)) {
        out.error = "Unsupported remote address: " + remote;
        return out;
    }
    // The push's hooks, here and in a local remote, are the user's programs too: never run, never skipped.
    if (auto hooks = hooks_folder(repo); hooks && executable_file(*hooks / "pre-push")) {
        out.error = "The repository's pre-push hook would run" + kTerminal;
        return out;
    }
    if (fs::path local = local_remote(remote); !local.empty())
        for (const char* hook : {"pre-receive", "update", "proc-receive", "post-receive", "post-update",
                                 "push-to-checkout", "reference-transaction"})
            if (executable_file(local / "hooks" / hook) || executable_file(local / ".git" / "hooks" / hook)) {
                out.error = "The remote's " + std::string(hook) + " hook would run" + kTerminal;
                return out;
            }

    if (auto refusal = commit_refusal(repo)) {
        out.error = *refusal;
        return out;
    }
    if (!run_git(repo, {"add", "--all"})) {
        out.error = "Could not stage the changes";
        return out;
    }
    if (!run_git(repo, {"diff", "--cached", "--quiet"})) {
        auto made = run_process(git_command(repo, {"commit", "--cleanup=strip", "-m", message}), 10000, true);
        if (made.exit_code != 0) {
            out.error = "Commit failed: " + git_messages(made.out);
            return out;
        }
    }
    // Only the transports named above, no credential helper, askpass or ssh command of the repository's, and
    // the stock receive-pack for a local remote.
    std::vector<std::string> cmd = git_command(repo, {}, filter_drivers(repo));
    for (const char* setting :
         {"protocol.https.allow=always", "protocol.ssh.allow=always", "protocol.file.allow=always",
          "credential.helper=", "core.askPass=", "core.sshCommand=ssh -o BatchMode=yes",
          "remote.origin.receivepack=git-receive-pack", "push.gpgSign=false", "push.recurseSubmodules=no",
          "http.sslVerify=true"}) {
        cmd.push_back("-c");
        cmd.push_back(setting);
    }
    for (const char* arg : {"push", "--porcelain", "origin"}) cmd.push_back(arg);
    cmd.push_back("HEAD:refs/heads/" + out.branch);
    auto pushed = run_process(cmd, kPushTimeoutMs, true);
    if (pushed.exit_code != 0) {
        out.error = pushed.exit_code < 0 ? "The push did not finish in time" : git_messages(pushed.out);
        if (out.error.empty()) out.error = "Push failed";
        return out;
    }
    out.success = true;
    out.output = git_messages(pushed.out);
    return out;
}

}  // namespace wyk::backend
