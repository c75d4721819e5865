// In-process tests of the repository requests against a fixture repository the test makes, including one
// whose own configuration tries to run programs.
#include "harness.h"
#include "services/git.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Runs the real git on a fixture and expects exit code 0. A failed ASSERT in a helper like this
// one only returns from the helper, so the test carries on and its later checks may fail too. The
// message names just the subcommand.
void git(const fs::path& repo, std::vector<std::string> args) {
    // A `-c` setting on the command line outranks the repository's own configuration, so hooks
    // that a test plants, or a core.hooksPath it sets, do not fire while the fixture itself is
    // being built.
    std::vector<std::string> cmd = {"git", "-C", repo.string(), "-c", "core.hooksPath=/dev/null"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ASSERT_EQ(run_process(cmd).exit_code, 0) << args[0];
}

class Git : public InProcess {
protected:
    // `repo` is built from `ws`, so their order of declaration matters. The space, `&` and `#` in
    // the name are deliberate: left unencoded in a query, `&` would end the parameter and `#`
    // would start a fragment.
    fs::path ws = dir / "ws", repo = ws / "my repo & #1";

    // A new repository at `at` with a committer.
    static void init_repo(const fs::path& at) {
        fs::create_directories(at);
        // The branch is named outright because the user's init.defaultBranch could differ, and
        // tests rely on `main`, both in the status answer and in refs/heads/main.
        git(at, {"init", "-q", "-b", "main"});
        // The identity goes into the repository's own configuration, so commits made through the
        // requests find an author as well as those made by the helper.
        git(at, {"config", "user.name", "Tester"});
        git(at, {"config", "user.email", "tester@example.com"});
    }
    static void commit_all(const fs::path& at, const std::string& message) {
        git(at, {"add", "--all"});
        git(at, {"commit", "-q", "-m", message});
    }

    // Every test starts with one commit of two files and a clean working tree. Making `ws` the
    // workspace folder is what puts the repository inside the allowed roots; a repository beside
    // `ws` is answered with 403.
    void SetUp() override {
        init_repo(repo);
        write_file(repo / "a file & #x.txt", "one\ntwo\n");
        write_file(repo / "keep.txt", "k\n");
        commit_all(repo, "First commit");
        InProcess::SetUp();
        send("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    }
    // The encoded `path` parameter without a leading `?` or `&`, so callers can put it first and
    // append `&file=` and others.
    std::string q() const { return "path=" + url_encode(repo.string()); }
};

// Follows one change from the working tree into history: status, diff, commit, log, then the
// details and diffs of both commits. The hashes come from earlier answers, so the steps depend on
// their order.
TEST_F(Git, StatusDiffCommitLogAndDetailsWithAwkwardNames) {
    write_file(repo / "a file & #x.txt", "one\n2\n");
    write_file(repo / "new # file.txt", "fresh\n");
    json status = get("/api/git/status?" + q());
    ASSERT_EQ(status["files"].size(), 2u) << status.dump();
    EXPECT_EQ(status["branch"], "main");

    json diff = get("/api/git/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    EXPECT_EQ(diff["old_content"], "one\ntwo\n");
    EXPECT_EQ(diff["new_content"], "one\n2\n");
    // An untracked file has no earlier version, so its old side is empty and its whole text is the
    // new side.
    json fresh = get("/api/git/diff?" + q() + "&file=" + url_encode("new # file.txt") + "&against=worktree");
    EXPECT_EQ(fresh["old_content"], "");
    EXPECT_EQ(fresh["new_content"], "fresh\n");

    // To `git commit`, `-n` is the option that skips hooks. The message must be taken as text, and
    // the log below has to give it back unchanged.
    json made = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "-n Second"}});
    std::string short_hash = made["short_hash"];
    ASSERT_FALSE(short_hash.empty());
    EXPECT_TRUE(get("/api/git/status?" + q())["files"].empty());
    // The first commit took in both the modified and the untracked file, so nothing is left to
    // commit and the same request is now refused with 422.
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "again"}}, 422);

    json log = get("/api/git/log?" + q());
    // Newest first: index 0 is the commit just made and index 1 the one from SetUp.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["short_hash"], short_hash);
    EXPECT_EQ(log[0]["message"], "-n Second");
    EXPECT_EQ(log[1]["message"], "First commit");
    std::string hash = log[0]["hash"];

    json detail = get("/api/git/log/" + hash + "?" + q());
    EXPECT_EQ(detail["author"], "Tester");
    ASSERT_EQ(detail["files"].size(), 2u);
    // Replacing the line `two` with `2` counts as one line added and one removed. Comparing the
    // whole object also fails on an unexpected extra field.
    EXPECT_EQ(detail["files"][0], json({{"path", "a file & #x.txt"}, {"status", "modified"}, {"added_lines", 1},
                                        {"removed_lines", 1}}));
    EXPECT_EQ(detail["files"][1]["status"], "added");
    json commit_diff = get("/api/git/log/" + hash + "/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    EXPECT_EQ(commit_diff["old_content"], "one\ntwo\n");
    EXPECT_EQ(commit_diff["new_content"], "one\n2\n");
    // The first commit has no parent to compare with, so its files have an empty old side instead
    // of causing an error.
    json root_diff = get("/api/git/log/" + log[1]["hash"].get<std::string>() + "/diff?" + q() + "&file=keep.txt");
    EXPECT_EQ(root_diff["old_content"], "");
    EXPECT_EQ(root_diff["new_content"], "k\n");
}

// A commit git refuses says git's reason: here no author is set up for this user (no identity in any
// configuration, and git told not to guess one).
TEST_F(Git, AFailedCommitSaysWhy) {
    // An empty home folder hides the user's global git configuration. XDG_CONFIG_HOME is removed
    // too, since git also looks for a configuration there.
    fs::path home = dir / "home";
    fs::create_directories(home);
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before the environment changes, because the pointer from getenv may not
    // survive that. Later `xdg` serves only to tell whether the variable was set.
    std::string old_xdg = xdg ? xdg : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    git(repo, {"config", "--unset", "user.name"});
    git(repo, {"config", "--unset", "user.email"});
    git(repo, {"config", "user.useConfigOnly", "true"});
    write_file(repo / "keep.txt", "changed\n");
    json refused = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Change"}}, 500);
    // The environment belongs to the whole process, so it is put back before the answer is
    // examined: the conversion of `detail` throws if it is not a string, and later tests would
    // then run with the wrong home.
    setenv("HOME", old_home.c_str(), 1);
    if (xdg) setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
    std::string detail = refused["detail"];
    // `rfind` with position 0 tests for a prefix. The rest must be git's own text, recognised by
    // its mention of user.email.
    EXPECT_EQ(detail.rfind("Commit failed: ", 0), 0u) << detail;
    EXPECT_NE(detail.find("user.email"), std::string::npos) << detail;
}

// Separates the refusals: 403 for a place outside the roots, 404 for a missing folder or an
// unknown commit, 422 for malformed input. A commit must be given as a hash, so `HEAD~1` and the
// option-like `--output=x` get 422, while `deadbeef` is well formed but absent and gets 404.
TEST_F(Git, RefusesBadInputAndFoldersOutsideTheRoots) {
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    // A real repository, so the 403 can only come from where it lies, not from a lack of git data.
    git(outside, {"init", "-q"});
    get("/api/git/log?path=" + url_encode(outside.string()), 403);
    send("POST", "/api/git/commit", {{"path", outside.string()}, {"message", "x"}}, 403);
    get("/api/git/log?path=" + url_encode((ws / "nope").string()), 404);
    fs::create_directories(ws / "plain");
    get("/api/git/log?path=" + url_encode((ws / "plain").string()), 422);
    get("/api/git/log", 422);
    // A path climbing out of the repository, an absolute path, one inside `.git` and an empty one:
    // each must be refused before any content is returned.
    for (const char* file : {"../../outside/x", "/etc/passwd", ".git/config", ""})
        get("/api/git/diff?" + q() + "&file=" + url_encode(file), 422);
    get("/api/git/diff?" + q() + "&file=keep.txt&against=other", 422);
    get("/api/git/log/HEAD~1?" + q(), 422);
    get("/api/git/log/--output=x?" + q(), 422);
    get("/api/git/log/deadbeef?" + q(), 404);
    // A message of white space alone counts as empty.
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "  \n"}}, 422);
}

// Every program named here creates the same marker file, so one check at the end covers all the
// requests. New requests belong before that check.
TEST_F(Git, HostileRepositoryConfigurationRunsNothing) {
    fs::path marker = dir / "ran";
    std::string touch = "touch '" + marker.string() + "'";
    // Each of these would run a program if git honoured the repository's own settings.
    git(repo, {"config", "core.fsmonitor", touch});
    // Hooks are planted in this folder and in `.git/hooks` further down, so a hook run from either
    // the configured or the default place would leave the marker.
    git(repo, {"config", "core.hooksPath", (dir / "hooks").string()});
    git(repo, {"config", "diff.external", touch});
    // The `cat` passes the content through, so the command would behave like a working converter
    // and the marker would be the only trace of it.
    git(repo, {"config", "diff.evil.textconv", touch + "; cat"});
    git(repo, {"config", "filter.evil.clean", touch + "; cat"});
    git(repo, {"config", "filter.evil.smudge", touch + "; cat"});
    git(repo, {"config", "filter.evil.process", touch});
    git(repo, {"config", "commit.gpgSign", "true"});
    // With this setting git log and show verify signatures, which means starting gpg.program; it
    // takes a signed commit to bring that about.
    git(repo, {"config", "log.showSignature", "true"});
    write_file(dir / "fake-gpg", "#!/bin/sh\n" + touch + "\n");
    fs::permissions(dir / "fake-gpg", fs::perms::owner_all);
    git(repo, {"config", "gpg.program", (dir / "fake-gpg").string()});
    // A signed commit on top, which log and show would verify with that program.
    auto out = [&](std::vector<std::string> args) {
        // Returns the first line of git's output without its newline. The ids are pasted into the
        // commit header below, where a stray newline would break the format.
        args.insert(args.begin(), {"git", "-C", repo.string()});
        std::string text = run_process(args).out;
        return text.substr(0, text.find('\n'));
    };
    // The commit object is written by hand because having git sign one would start the fake
    // program and create the marker during setup. Lines that continue the `gpgsig` header begin
    // with a space, and an empty line separates the headers from the message.
    write_file(dir / "signed-commit",
               "tree " + out({"rev-parse", "HEAD^{tree}"}) + "\nparent " + out({"rev-parse", "HEAD"}) +
                   "\nauthor Tester <tester@example.com> 1700000000 +0000\ncommitter Tester <tester@example.com> "
                   "1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQ==\n -----END PGP SIGNATURE-----\n\n"
                   "Signed commit\n");
    // `hash-object -w` stores the object and prints its id, and `update-ref` moves the branch
    // there. The tree is the parent's, so the working tree still matches HEAD.
    git(repo, {"update-ref", "refs/heads/main",
               out({"hash-object", "-t", "commit", "-w", (dir / "signed-commit").string()})});
    // So low a limit makes automatic garbage collection due almost at once, which would call the
    // pre-auto-gc hook.
    git(repo, {"config", "gc.auto", "1"});
    for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "pre-auto-gc", "post-index-change"}) {
        write_file(dir / "hooks" / hook, "#!/bin/sh\n" + touch + "\n");
        write_file(repo / ".git" / "hooks" / hook, "#!/bin/sh\n" + touch + "\n");
        fs::permissions(dir / "hooks" / hook, fs::perms::owner_all);
        fs::permissions(repo / ".git" / "hooks" / hook, fs::perms::owner_all);
    }
    // This ties the `evil` filter and diff driver to the text files. It comes after the last
    // fixture command, so from here on only the requests could set them off.
    write_file(repo / ".gitattributes", "*.txt filter=evil diff=evil\n");
    write_file(repo / "a file & #x.txt", "one\nthree\n");
    write_file(repo / "keep.txt", "k2\n");

    get("/api/git/status?" + q());
    get("/api/git/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    std::string hash = get("/api/git/log?" + q())[0]["hash"];
    get("/api/git/log/" + hash + "?" + q());
    // Its hooks and filter apply, so the commit is refused rather than made without them.
    json refused = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}}, 409);
    EXPECT_NE(refused.dump().find("from a terminal"), std::string::npos) << refused.dump();
    json last = get("/api/git/log?" + q())[0];
    // The signed commit is still on top, so the refused request left no commit behind.
    EXPECT_EQ(last["message"], "Signed commit");
    get("/api/git/log/" + last["hash"].get<std::string>() + "?" + q());
    get("/api/git/log/" + last["hash"].get<std::string>() + "/diff?" + q() + "&file=keep.txt");
    EXPECT_FALSE(fs::exists(marker)) << "a program named by the repository's configuration ran";
}

// A commit is refused, and nothing is staged, whenever git in a terminal would run one of the repository's
// programs on it; it goes ahead when none applies.
TEST_F(Git, CommitRefusedWhenAFilterOrHookWouldApply) {
    fs::path marker = dir / "ran";
    std::string touch = "touch '" + marker.string() + "'";
    auto hook = [&](const fs::path& file) {
        write_file(file, "#!/bin/sh\n" + touch + "\n");
        fs::permissions(file, fs::perms::owner_all);
    };
    // `arrange` runs later, on a freshly built repository. The lambdas capture by reference, so
    // `marker`, `touch` and `hook` must outlive the loop.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string refusal;  // "" when the commit goes ahead
    };
    std::vector<Case> cases = {
        {"clean filter on a changed file",
         [&] {
             git(repo, {"config", "filter.crypt.clean", touch + "; cat"});
             write_file(repo / ".gitattributes", "secret.txt filter=crypt\n");
             write_file(repo / "secret.txt", "plain\n");
         },
         "The filter \"crypt\" applies to"},
        {"long-running filter process of a large-file store",
         [&] {
             // Only `process` is set, with no `clean` command, so a check that looked at `clean`
             // alone would miss this filter.
             git(repo, {"config", "filter.store.process", touch});
             git(repo, {"config", "filter.store.required", "true"});
             write_file(repo / ".gitattributes", "*.bin filter=store\n");
             write_file(repo / "big.bin", std::string(100, '\x01'));
         },
         "The filter \"store\" applies to big.bin"},
        {"filter named in the attributes but not defined", [&] {
             // Git leaves content as it is when an attribute names a filter without a configured
             // command, so the commit can go ahead.
             write_file(repo / ".gitattributes", "*.txt filter=nowhere\n");
             write_file(repo / "keep.txt", "k2\n");
         }, ""},
        {"filter defined for files that did not change", [&] {
             git(repo, {"config", "filter.crypt.clean", touch + "; cat"});
             // Attributes kept inside `.git` are not themselves a change to commit. The only
             // changed file is keep.txt, which the pattern does not match, so the defined filter
             // has no work.
             write_file(repo / ".git" / "info" / "attributes", "secret.txt filter=crypt\n");
             write_file(repo / "keep.txt", "k2\n");
         }, ""},
        {"pre-commit hook", [&] { hook(repo / ".git" / "hooks" / "pre-commit"); write_file(repo / "keep.txt", "k2\n"); },
         "pre-commit hook"},
        {"commit-msg hook in a relative hooks folder",
         [&] {
             // The folder is given relative to the repository. A check that looked only in
             // `.git/hooks`, or resolved the path against the server's own working folder, would
             // miss the hook.
             git(repo, {"config", "core.hooksPath", "githooks"});
             hook(repo / "githooks" / "commit-msg");
             write_file(repo / "keep.txt", "k2\n");
         },
         "commit-msg hook"},
        {"post-commit hook", [&] { hook(repo / ".git" / "hooks" / "post-commit"); write_file(repo / "keep.txt", "k2\n"); },
         "post-commit hook"},
        {"repository that signs its commits",
         [&] {
             git(repo, {"config", "commit.gpgSign", "true"});
             write_file(repo / "keep.txt", "k2\n");
         },
         "signs its commits"},
        {"hook that is not executable (git skips it)",
         [&] {
             // Written directly instead of through `hook`, which would make it executable.
             write_file(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n" + touch + "\n");
             write_file(repo / "keep.txt", "k2\n");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the whole workspace also discards `.git/config`, so filters and hooks of one
        // case cannot reach the next. The marker lies outside it and stays, so once it appears the
        // later cases fail as well.
        fs::remove_all(dir / "ws");
        init_repo(repo);
        write_file(repo / "a file & #x.txt", "one\n");
        write_file(repo / "keep.txt", "k\n");
        commit_all(repo, "First commit");
        c.arrange();
        // The count of commits shows the outcome: 2 when the request added one to the first
        // commit, 1 when it was refused.
        if (c.refusal.empty()) {
            send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}});
            EXPECT_EQ(get("/api/git/log?" + q()).size(), 2u);
        } else {
            json err = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}}, 409);
            std::string detail = err["detail"];
            EXPECT_NE(detail.find(c.refusal), std::string::npos) << detail;
            EXPECT_NE(detail.find("commit this repository from a terminal"), std::string::npos);
            EXPECT_EQ(get("/api/git/log?" + q()).size(), 1u);
            // nothing was staged either
            std::string staged = run_process({"git", "-C", repo.string(), "diff", "--cached", "--name-only"}).out;
            // `diff --cached` lists what differs between the index and HEAD. Empty output means
            // the refusal came before any file was staged.
            EXPECT_EQ(staged, "");
        }
        EXPECT_FALSE(fs::exists(marker));
    }
}

// A folder whose `.git` file sends git to a repository elsewhere is read only when that repository lies
// inside the allowed folders.
TEST_F(Git, GitFilePointingOutsideTheRootsIsNotARepository) {
    struct Case {
        const char* name;
        fs::path git_dir;
        bool allowed;
    };
    for (const Case& c : {Case{"outside", dir / "elsewhere" / "real.git", false},
                          Case{"inside", ws / "store" / "real.git", true}}) {
        SCOPED_TRACE(c.name);
        // Both working folders lie inside the workspace, so the place of the real git folder is
        // the only difference that can decide the answer.
        fs::path work = ws / (std::string("linked-") + c.name);
        fs::create_directories(work);
        fs::create_directories(c.git_dir.parent_path());
        // Leaves a `.git` file in `work` that holds the path of the real git folder.
        git(work, {"init", "-q", "-b", "main", "--separate-git-dir", c.git_dir.string()});
        git(work, {"config", "user.name", "Tester"});
        git(work, {"config", "user.email", "tester@example.com"});
        write_file(work / "f.txt", "one\n");
        commit_all(work, "Linked");
        write_file(work / "f.txt", "two\n");
        std::string wq = "path=" + url_encode(work.string());
        json status = get("/api/git/status?" + wq);
        // Status reports a repository that may not be read as `initialized: false`, while log,
        // diff and commit answer 422 for the same folder.
        EXPECT_EQ(status["initialized"], c.allowed) << status.dump();
        unsigned want = c.allowed ? 200 : 422;
        get("/api/git/log?" + wq, want);
        get("/api/git/diff?" + wq + "&file=f.txt", want);
        send("POST", "/api/git/commit", {{"path", work.string()}, {"message", "x"}}, want);
        // Asks the real git folder directly, so the result does not rest on the server's answers:
        // the allowed commit makes 2, the refused one leaves 1.
        std::string count = run_process({"git", "--git-dir", c.git_dir.string(), "rev-list", "--count", "HEAD"}).out;
        EXPECT_EQ(count, c.allowed ? "2\n" : "1\n");
    }
}

// The message is the configured model's, asked with the changes; without a model the answer says so.
TEST_F(Git, GeneratedMessageComesFromTheConfiguredModel) {
    write_file(repo / "a file & #x.txt", "one\nchanged line\n");
    write_file(repo / "new # file.txt", "fresh\n");
    json err = send("POST", "/api/git/generate-commit-message", {{"path", repo.string()}}, 422);
    EXPECT_NE(err["detail"].get<std::string>().find("No model is configured"), std::string::npos) << err.dump();
    // The reply comes in two pieces that join to a fenced block around `Describe the change`. The
    // expected message shows that the pieces are joined and the fence lines and newlines removed.
    ModelServer model(ModelServer::streaming({"```\nDescribe the ", "change\n```"}));
    // Written while the server is running: the next request must pick up the model without a
    // restart.
    write_file(data() / "provider-keys.json", json({{"openai", {{"base_url", model.base()}, {"model", "tiny"}}}}).dump());
    json made = send("POST", "/api/git/generate-commit-message", {{"path", repo.string()}});
    EXPECT_EQ(made["message"], "Describe the change");
    auto bodies = model.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The last message of the conversation carries the changes: the edited line in diff form, with
    // its `+`, and at least the name of the untracked file.
    std::string asked = bodies[0]["messages"].back()["content"];
    EXPECT_NE(asked.find("+changed line"), std::string::npos) << asked;
    EXPECT_NE(asked.find("new # file.txt"), std::string::npos) << asked;

    // A diff far over the bound reaches the model cut.
    write_file(repo / "keep.txt", std::string(200 * 1024, 'y') + "\n");
    send("POST", "/api/git/generate-commit-message", {{"path", repo.string()}});
    // The size is that of the whole request, instructions and JSON included: 200 KiB of change
    // must come down to less than 40 KiB.
    EXPECT_LT(model.bodies().back().dump().size(), 40u * 1024);
}

// Diffs are capped per side; a large file is answered as too large, never as empty (which reads as wholly
// added or removed); untracked files' lines are counted within a small prefix.
TEST_F(Git, LargeFilesAreTooLargeNeverEmpty) {
    std::string big(3 * 1024 * 1024, 'x');
    // A newline at 80, 161, 242 and so on makes lines of 81 bytes, 38,836 of them in 3 MiB. The
    // line count at the end of the test builds on this.
    for (size_t i = 80; i < big.size(); i += 81) big[i] = '\n';
    write_file(repo / "big.txt", big);
    commit_all(repo, "Big");
    std::string hash = get("/api/git/log?" + q())[0]["hash"];
    write_file(repo / "big.txt", big + "more\n");
    write_file(repo / "huge-new.txt", big);
    write_file(repo / "small.txt", "a\nb\n");

    // Covers a tracked file, an untracked one and a committed one, all over the limit, then a
    // small file and one that does not exist. The last is answered normally, without being called
    // too large.
    struct Case {
        std::string target;
        bool too_large;
    };
    for (const Case& c : std::vector<Case>{
             {"/api/git/diff?" + q() + "&file=big.txt", true},
             {"/api/git/diff?" + q() + "&file=huge-new.txt", true},
             {"/api/git/log/" + hash + "/diff?" + q() + "&file=big.txt", true},
             {"/api/git/diff?" + q() + "&file=small.txt", false},
             {"/api/git/diff?" + q() + "&file=missing.txt", false},
         }) {
        SCOPED_TRACE(c.target);
        json d = get(c.target);
        EXPECT_EQ(d.value("too_large", false), c.too_large);
        // The 3 MiB of content must not travel along with the flag.
        EXPECT_LT(d.dump().size(), 1024u * 1024u);
    }
    EXPECT_EQ(get("/api/git/diff?" + q() + "&file=small.txt")["new_content"], "a\nb\n");

    // Looking up a missing path yields 0, so a file left out of the status fails the checks below
    // as well.
    std::map<std::string, int64_t> added;
    json status = get("/api/git/status?" + q());
    for (const auto& f : status["files"])
        added[f["path"].get<std::string>()] = f["added_lines"].get<int64_t>();
    EXPECT_EQ(added["small.txt"], 2);
    EXPECT_GT(added["huge-new.txt"], 0);
    // If 256 KiB are read, 262,144 / 81 gives 3,236 full lines, plus one for the line cut at the
    // end: at most 3,237, far below the real 38,836.
    EXPECT_LE(added["huge-new.txt"], 256 * 1024 / 81 + 1);
}

// The branch's files carry their own status against the base branch.
TEST_F(Git, BranchFilesAreMarkedAddedDeletedRenamedOrModified) {
    // Committed before the branch is made, so the base branch has the file. Its text stays the
    // same when it is renamed, which lets git pair the two names instead of reporting a deletion
    // and an addition.
    write_file(repo / "rename me.txt", "a long enough text\nto be found again\nafter a rename\n");
    commit_all(repo, "More");
    git(repo, {"checkout", "-q", "-b", "feature"});
    write_file(repo / "added.txt", "new\n");
    fs::remove(repo / "keep.txt");
    write_file(repo / "a file & #x.txt", "one\nthree\n");
    fs::rename(repo / "rename me.txt", repo / "renamed.txt");
    commit_all(repo, "Feature");

    json status = get("/api/git/status?" + q());
    // Only the commit made on `feature` counts, not the two it shares with `main`.
    EXPECT_EQ(status["branch_commits"], 1);
    std::map<std::string, std::string> statuses;
    for (const auto& f : status["branch_files"]) statuses[f["path"]] = f["status"];
    // The maps are compared whole, so an extra or missing entry fails, such as the old name of the
    // renamed file. The order of the answer does not matter.
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"a file & #x.txt", "modified"},
                                                              {"added.txt", "added"},
                                                              {"keep.txt", "deleted"},
                                                              {"renamed.txt", "renamed"}}));
}

// Git checks a submodule for changes with a status inside it, which reads the submodule's own configuration.
TEST_F(Git, SubmoduleConfigurationRunsNothing) {
    fs::path sub = repo / "sub", marker = dir / "ran";
    init_repo(sub);
    write_file(sub / "f.txt", "one\n");
    write_file(sub / ".gitattributes", "* filter=evil\n");
    commit_all(sub, "Sub");
    // `add --all` records the nested repository as a link to its current commit, not as ordinary
    // files.
    commit_all(repo, "Add sub");
    write_file(dir / "filter", "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
    fs::permissions(dir / "filter", fs::perms::owner_all);
    // Set only after both commits, since the fixture's own `git add` in the submodule would
    // otherwise run the filter and create the marker.
    git(sub, {"config", "filter.evil.clean", (dir / "filter").string()});
    // The new text is as long as the old, so the size does not give the change away. Git has to
    // hash the content, and that is when it would run the clean filter.
    write_file(sub / "f.txt", "two\n");
    write_file(repo / "keep.txt", "k2\n");

    json status = get("/api/git/status?" + q());
    std::vector<std::string> paths;
    for (const auto& f : status["files"]) paths.push_back(f["path"]);
    // The submodule must still be listed as changed although its filter may not run. Comparing
    // vectors also fixes the order.
    EXPECT_EQ(paths, (std::vector<std::string>{"keep.txt", "sub"}));
    get("/api/git/diff?" + q() + "&file=keep.txt");
    // This commit goes ahead: the filter is configured in the submodule, not in the repository
    // being committed.
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}});
    EXPECT_FALSE(fs::exists(marker)) << "a filter named by the submodule's configuration ran";
}

}  // namespace
}  // namespace wyk::backend
