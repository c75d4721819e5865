// In-process tests of the repository requests against a fixture repository the test makes, including one
// whose own configuration tries to run programs.
#include "harness.h"
#include "services/git.h"

namespace wyk::backend {
namespace {

using namespace harness;

void git(const fs::path& repo, std::vector<std::string> args) {
    std::vector<std::string> cmd = {"git", "-C", repo.string(), "-c", "core.hooksPath=/dev/null"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ASSERT_EQ(run_process(cmd).exit_code, 0) << args[0];
}

class Git : public InProcess {
protected:
    fs::path ws = dir / "ws", repo = ws / "my repo & #1";

    // A new repository at `at` with a committer.
    static void init_repo(const fs::path& at) {
        fs::create_directories(at);
        git(at, {"init", "-q", "-b", "main"});
        git(at, {"config", "user.name", "Tester"});
        git(at, {"config", "user.email", "tester@example.com"});
    }
    static void commit_all(const fs::path& at, const std::string& message) {
        git(at, {"add", "--all"});
        git(at, {"commit", "-q", "-m", message});
    }

    void SetUp() override {
        init_repo(repo);
        write_file(repo / "a file & #x.txt", "one\ntwo\n");
        write_file(repo / "keep.txt", "k\n");
        commit_all(repo, "First commit");
        InProcess::SetUp();
        send("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    }
    std::string q() const { return "path=" + url_encode(repo.string()); }
};

TEST_F(Git, StatusDiffCommitLogAndDetailsWithAwkwardNames) {
    write_file(repo / "a file & #x.txt", "one\n2\n");
    write_file(repo / "new # file.txt", "fresh\n");
    json status = get("/api/git/status?" + q());
    ASSERT_EQ(status["files"].size(), 2u) << status.dump();
    EXPECT_EQ(status["branch"], "main");

    json diff = get("/api/git/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    EXPECT_EQ(diff["old_content"], "one\ntwo\n");
    EXPECT_EQ(diff["new_content"], "one\n2\n");
    json fresh = get("/api/git/diff?" + q() + "&file=" + url_encode("new # file.txt") + "&against=worktree");
    EXPECT_EQ(fresh["old_content"], "");
    EXPECT_EQ(fresh["new_content"], "fresh\n");

    EXPECT_EQ(send("POST", "/api/git/generate-commit-message", {{"path", repo.string()}})["message"],
              "Update a file & #x.txt and new # file.txt");
    json made = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "-n Second"}});
    std::string short_hash = made["short_hash"];
    ASSERT_FALSE(short_hash.empty());
    EXPECT_TRUE(get("/api/git/status?" + q())["files"].empty());
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "again"}}, 422);

    json log = get("/api/git/log?" + q());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["short_hash"], short_hash);
    EXPECT_EQ(log[0]["message"], "-n Second");
    EXPECT_EQ(log[1]["message"], "First commit");
    std::string hash = log[0]["hash"];

    json detail = get("/api/git/log/" + hash + "?" + q());
    EXPECT_EQ(detail["author"], "Tester");
    ASSERT_EQ(detail["files"].size(), 2u);
    EXPECT_EQ(detail["files"][0], json({{"path", "a file & #x.txt"}, {"status", "modified"}, {"added_lines", 1},
                                        {"removed_lines", 1}}));
    EXPECT_EQ(detail["files"][1]["status"], "added");
    json commit_diff = get("/api/git/log/" + hash + "/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    EXPECT_EQ(commit_diff["old_content"], "one\ntwo\n");
    EXPECT_EQ(commit_diff["new_content"], "one\n2\n");
    json root_diff = get("/api/git/log/" + log[1]["hash"].get<std::string>() + "/diff?" + q() + "&file=keep.txt");
    EXPECT_EQ(root_diff["old_content"], "");
    EXPECT_EQ(root_diff["new_content"], "k\n");
}

TEST_F(Git, RefusesBadInputAndFoldersOutsideTheRoots) {
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    git(outside, {"init", "-q"});
    get("/api/git/log?path=" + url_encode(outside.string()), 403);
    send("POST", "/api/git/commit", {{"path", outside.string()}, {"message", "x"}}, 403);
    get("/api/git/log?path=" + url_encode((ws / "nope").string()), 404);
    fs::create_directories(ws / "plain");
    get("/api/git/log?path=" + url_encode((ws / "plain").string()), 422);
    get("/api/git/log", 422);
    for (const char* file : {"../../outside/x", "/etc/passwd", ".git/config", ""})
        get("/api/git/diff?" + q() + "&file=" + url_encode(file), 422);
    get("/api/git/diff?" + q() + "&file=keep.txt&against=other", 422);
    get("/api/git/log/HEAD~1?" + q(), 422);
    get("/api/git/log/--output=x?" + q(), 422);
    get("/api/git/log/deadbeef?" + q(), 404);
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "  \n"}}, 422);
}

TEST_F(Git, HostileRepositoryConfigurationRunsNothing) {
    fs::path marker = dir / "ran";
    std::string touch = "touch '" + marker.string() + "'";
    // Each of these would run a program if git honoured the repository's own settings.
    git(repo, {"config", "core.fsmonitor", touch});
    git(repo, {"config", "core.hooksPath", (dir / "hooks").string()});
    git(repo, {"config", "diff.external", touch});
    git(repo, {"config", "diff.evil.textconv", touch + "; cat"});
    git(repo, {"config", "filter.evil.clean", touch + "; cat"});
    git(repo, {"config", "filter.evil.smudge", touch + "; cat"});
    git(repo, {"config", "filter.evil.process", touch});
    git(repo, {"config", "commit.gpgSign", "true"});
    git(repo, {"config", "log.showSignature", "true"});
    write_file(dir / "fake-gpg", "#!/bin/sh\n" + touch + "\n");
    fs::permissions(dir / "fake-gpg", fs::perms::owner_all);
    git(repo, {"config", "gpg.program", (dir / "fake-gpg").string()});
    // A signed commit on top, which log and show would verify with that program.
    auto out = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", repo.string()});
        std::string text = run_process(args).out;
        return text.substr(0, text.find('\n'));
    };
    write_file(dir / "signed-commit",
               "tree " + out({"rev-parse", "HEAD^{tree}"}) + "\nparent " + out({"rev-parse", "HEAD"}) +
                   "\nauthor Tester <tester@example.com> 1700000000 +0000\ncommitter Tester <tester@example.com> "
                   "1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQ==\n -----END PGP SIGNATURE-----\n\n"
                   "Signed commit\n");
    git(repo, {"update-ref", "refs/heads/main",
               out({"hash-object", "-t", "commit", "-w", (dir / "signed-commit").string()})});
    git(repo, {"config", "gc.auto", "1"});
    for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "pre-auto-gc", "post-index-change"}) {
        write_file(dir / "hooks" / hook, "#!/bin/sh\n" + touch + "\n");
        write_file(repo / ".git" / "hooks" / hook, "#!/bin/sh\n" + touch + "\n");
        fs::permissions(dir / "hooks" / hook, fs::perms::owner_all);
        fs::permissions(repo / ".git" / "hooks" / hook, fs::perms::owner_all);
    }
    write_file(repo / ".gitattributes", "*.txt filter=evil diff=evil\n");
    write_file(repo / "a file & #x.txt", "one\nthree\n");
    write_file(repo / "keep.txt", "k2\n");

    get("/api/git/status?" + q());
    get("/api/git/diff?" + q() + "&file=" + url_encode("a file & #x.txt"));
    std::string hash = get("/api/git/log?" + q())[0]["hash"];
    get("/api/git/log/" + hash + "?" + q());
    json made = send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}});
    EXPECT_FALSE(made.value("short_hash", "").empty());
    json last = get("/api/git/log?" + q())[0];
    get("/api/git/log/" + last["hash"].get<std::string>() + "?" + q());
    get("/api/git/log/" + last["hash"].get<std::string>() + "/diff?" + q() + "&file=keep.txt");
    EXPECT_FALSE(fs::exists(marker)) << "a program named by the repository's configuration ran";
}

// Git checks a submodule for changes with a status inside it, which reads the submodule's own configuration.
TEST_F(Git, SubmoduleConfigurationRunsNothing) {
    fs::path sub = repo / "sub", marker = dir / "ran";
    init_repo(sub);
    write_file(sub / "f.txt", "one\n");
    write_file(sub / ".gitattributes", "* filter=evil\n");
    commit_all(sub, "Sub");
    commit_all(repo, "Add sub");
    write_file(dir / "filter", "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
    fs::permissions(dir / "filter", fs::perms::owner_all);
    git(sub, {"config", "filter.evil.clean", (dir / "filter").string()});
    write_file(sub / "f.txt", "two\n");
    write_file(repo / "keep.txt", "k2\n");

    json status = get("/api/git/status?" + q());
    std::vector<std::string> paths;
    for (const auto& f : status["files"]) paths.push_back(f["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"keep.txt", "sub"}));
    get("/api/git/diff?" + q() + "&file=keep.txt");
    send("POST", "/api/git/commit", {{"path", repo.string()}, {"message", "Changed"}});
    EXPECT_FALSE(fs::exists(marker)) << "a filter named by the submodule's configuration ran";
}

}  // namespace
}  // namespace wyk::backend
