#pragma once
// Publishing a project's repository: commit every change, then a real `git push` of the current branch to
// the remote named "origin", with the safety settings of the shared git runner.
#include <filesystem>
#include <string>

namespace wyk::backend {

struct PushOutcome {
    bool success = false;
    std::string error;   // why it failed: the stand-in's reason or git's own messages
    bool no_remote = false;  // failed because the repository has no remote named "origin"
    std::string branch;  // the branch pushed
    std::string output;  // git's messages of a push that went through
};

// Commits all changes of the repository at `repo` (its top folder) with the message when there are any, then
// pushes. Refuses, without committing, a repository whose own programs (filters, hooks, remote helpers)
// either step would need, and remotes other than https, ssh and local repositories.
PushOutcome commit_and_push(const std::filesystem::path& repo, const std::string& message);

// Whether git's push would accept that remote address, and how the stand-in runs it: https://, ssh://,
// scp-like "user@host:path", file:// or an absolute local path (for tests).
bool pushable_remote(const std::string& url);

}  // namespace wyk::backend
