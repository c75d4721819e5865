#include "services/git.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/text.h"

namespace wyk::backend {

std::optional<std::filesystem::path> inside_roots(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& roots) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    for (const auto& root : roots) {
        if (root.empty()) continue;
        fs::path base = fs::canonical(root, ec);
        if (ec) continue;
        auto [end, _] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
        if (end == base.end()) return real;
    }
    return std::nullopt;
}

std::vector<std::string> git_command(const std::filesystem::path& repo, std::vector<std::string> args,
                                     const std::vector<std::string>& filters) {
    static const std::vector<std::string> diffing = {"diff", "log", "show", "diff-tree", "diff-index", "diff-files"};
    std::vector<std::string> cmd = {"git",
                                    "-C",
                                    repo.string(),
                                    "-c",
                                    "core.fsmonitor=false",
                                    "-c",
                                    "safe.directory=" + repo.string(),
                                    "-c",
                                    "core.untrackedCache=false",
                                    "-c",
                                    "core.hooksPath=/dev/null",
                                    "-c",
                                    "commit.gpgSign=false",
                                    "-c",
                                    "tag.gpgSign=false",
                                    "-c",
                                    "log.showSignature=false",
                                    "-c",
                                    "gc.auto=0",
                                    "-c",
                                    "maintenance.auto=false",
                                    "-c",
                                    "protocol.allow=never",
                                    "-c",
                                    "submodule.recurse=false"};
    // Filter drivers the repository's configuration names run on add, status and diff: blank them all.
    for (const auto& name : filters) {
        for (const char* key : {".clean=", ".smudge=", ".process="}) {
            cmd.push_back("-c");
            cmd.push_back("filter." + name + key);
        }
        cmd.push_back("-c");
        cmd.push_back("filter." + name + ".required=false");
    }
    if (!args.empty() && std::find(diffing.begin(), diffing.end(), args[0]) != diffing.end())
        args.insert(args.begin() + 1, {"--no-ext-diff", "--no-textconv"});
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

namespace {

// The filter driver names one repository's own configuration holds.
void add_filter_names(const std::filesystem::path& repo, std::set<std::string>& names) {
    // Reading configuration runs nothing; the names come from every scope, includes followed.
    auto r = run_process(git_command(repo, {"config", "--includes", "--name-only", "--get-regexp", "^filter\\."}));
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos) nl = r.out.size();
        std::string key = r.out.substr(pos, nl - pos);
        pos = nl + 1;
        size_t dot = key.rfind('.');
        if (key.size() > 7 && dot != std::string::npos && dot > 7) names.insert(key.substr(7, dot - 7));
    }
}

// The folders of the repository's submodules (gitlink entries of its index) that are there.
std::vector<std::filesystem::path> submodule_folders(const std::filesystem::path& repo) {
    std::vector<std::filesystem::path> out;
    auto r = run_process(git_command(repo, {"ls-files", "--stage", "-z"}));
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\0', pos);
        if (end == std::string::npos) end = r.out.size();
        std::string_view rec(r.out.data() + pos, end - pos);
        pos = end + 1;
        size_t tab = rec.find('\t');
        if (rec.rfind("160000 ", 0) != 0 || tab == std::string_view::npos) continue;
        std::error_code ec;
        std::filesystem::path folder = repo / std::string(rec.substr(tab + 1));
        if (std::filesystem::exists(folder / ".git", ec)) out.push_back(folder);
    }
    return out;
}

// Subcommands that look for changes inside submodules with a git status run in each of them.
bool enters_submodules(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    const std::string& cmd = args[0];
    if (cmd == "status" || cmd == "add" || cmd == "commit") return true;
    return cmd == "diff" && std::find(args.begin(), args.end(), "--cached") == args.end();
}

constexpr size_t kMaxSubmodules = 256;

}  // namespace

std::vector<std::string> filter_drivers(const std::filesystem::path& repo, bool with_submodules) {
    std::set<std::string> names;
    std::vector<std::filesystem::path> repos = {repo};
    for (size_t i = 0; i < repos.size(); ++i) {
        add_filter_names(repos[i], names);
        // A run inside a submodule gets the -c settings too, so blanking its drivers here covers it.
        if (with_submodules)
            for (auto& sub : submodule_folders(repos[i]))
                if (repos.size() < kMaxSubmodules) repos.push_back(std::move(sub));
    }
    return {names.begin(), names.end()};
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::string> split_output(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

namespace {

// Hooks that `git add` and `git commit` run.
const char* const kCommitHooks[] = {"pre-commit",      "prepare-commit-msg",    "commit-msg",
                                    "post-commit",     "post-index-change",     "reference-transaction",
                                    "pre-auto-gc"};

constexpr size_t kAttrBatch = 200;

}  // namespace

std::optional<std::filesystem::path> repository_top(const std::filesystem::path& inside,
                                                    const std::vector<std::filesystem::path>& roots) {
    auto top = run_git(inside, {"rev-parse", "--show-toplevel"});
    if (!top) return std::nullopt;
    auto root = inside_roots(chomp(*top), roots);
    if (!root) return std::nullopt;
    // The git folders, wherever a `.git` file or a worktree link sends them, must be inside the roots too.
    auto dirs = run_git(*root, {"rev-parse", "--absolute-git-dir", "--git-common-dir"});
    if (!dirs) return std::nullopt;
    size_t nl = dirs->find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::filesystem::path git_dir = dirs->substr(0, nl), common = chomp(dirs->substr(nl + 1));
    if (common.empty()) return std::nullopt;
    if (common.is_relative()) common = *root / common;
    if (!inside_roots(git_dir, roots) || !inside_roots(common, roots)) return std::nullopt;
    return root;
}

std::optional<std::filesystem::path> hooks_folder(const std::filesystem::path& repo) {
    auto hooks = run_process({"git", "-C", repo.string(), "-c", "safe.directory=" + repo.string(), "rev-parse",
                              "--git-path", "hooks"});
    if (hooks.exit_code != 0) return std::nullopt;
    std::filesystem::path folder = chomp(hooks.out);
    return folder.is_relative() ? repo / folder : folder;
}

bool executable_file(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::string> commit_refusal(const std::filesystem::path& repo) {
    const std::string terminal = ": commit this repository from a terminal";
    if (auto folder = hooks_folder(repo))
        for (const char* hook : kCommitHooks)
            if (executable_file(*folder / hook))
                return "The repository's " + std::string(hook) + " hook would run" + terminal;
    // A repository that signs its commits: the stand-in cannot sign for the user, and an unsigned commit is not one.
    auto sign = run_process({"git", "-C", repo.string(), "-c", "safe.directory=" + repo.string(), "config", "--bool",
                             "commit.gpgSign"});
    if (sign.exit_code == 0 && chomp(sign.out) == "true") return "The repository signs its commits" + terminal;
    // Filter drivers that the configuration defines and that apply to a file `git add --all` would store.
    auto drivers = filter_drivers(repo);
    if (drivers.empty()) return std::nullopt;
    auto changed =
        split_output(run_git(repo, {"ls-files", "-z", "--modified", "--others", "--exclude-standard"}).value_or(""));
    for (size_t start = 0; start < changed.size(); start += kAttrBatch) {
        std::vector<std::string> args = {"check-attr", "-z", "filter", "--"};
        for (size_t i = start; i < changed.size() && i < start + kAttrBatch; ++i) args.push_back(changed[i]);
        auto attrs = run_git(repo, args);
        if (!attrs) return "The repository's file attributes could not be read" + terminal;
        auto f = split_output(*attrs);
        for (size_t i = 0; i + 2 < f.size(); i += 3) {
            const std::string& value = f[i + 2];
            if (std::find(drivers.begin(), drivers.end(), value) != drivers.end())
                return "The filter \"" + value + "\" applies to " + f[i] + terminal;
        }
    }
    return std::nullopt;
}

std::string git_messages(std::string text) {
    constexpr size_t kMaxBytes = 4000;
    text = trim(text);
    if (text.size() > kMaxBytes) text = "…" + text.substr(text.size() - kMaxBytes);
    return text;
}

std::optional<std::string> run_git(const std::filesystem::path& repo, std::vector<std::string> args) {
    bool submodules = enters_submodules(args);
    auto r = run_process(git_command(repo, std::move(args), filter_drivers(repo, submodules)));
    if (r.exit_code != 0) return std::nullopt;
    return r.out;
}

}  // namespace wyk::backend
