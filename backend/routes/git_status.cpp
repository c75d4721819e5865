/*
 * Runs git as a child process and turns its machine-readable output into one JSON description of a
 * repository. git_status drives everything: it finds the top folder, reads the porcelain status
 * records, and looks up each tracked change's line counts in tables parsed from numstat output. It
 * then compares the current branch with a local main or master. Nothing is kept between calls, and
 * the git commands run one after another, so a repository that changes meanwhile can give parts
 * that differ slightly.
 */
#include "routes/git_status.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

extern char** environ;

namespace wyk::backend {

using json = nlohmann::json;

// Collects the child's standard output until it closes, the deadline passes or the output grows
// too large. `argv` must hold at least the program name, which is looked up on PATH.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms) {
  ProcessResult result;
  int fds[2];
  // Close-on-exec keeps both original descriptors out of the child; only the copy made on its
  // standard output stays open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Inherited variables such as GIT_DIR would point git at another repository despite "-C".
    // LC_ALL is dropped so that the value added below is the only one.
    if (entry.rfind("GIT_", 0) == 0 || entry.rfind("LC_ALL=", 0) == 0) continue;
    env_strings.push_back(entry);
  }
  env_strings.push_back("LC_ALL=C");
  env_strings.push_back("GIT_OPTIONAL_LOCKS=0");
  env_strings.push_back("GIT_TERMINAL_PROMPT=0");
  std::vector<char*> envp;
  // Pointers are taken only once `env_strings` is complete, since growing the vector could move
  // the strings and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  char buf[8192];
  for (;;) {
    // Measured against one fixed deadline, so a child that keeps writing gets no extra time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(buf, static_cast<size_t>(got));
    // Output above 64 MiB is handled like a timeout: the child is killed and no exit code is
    // recorded.
    if (result.out.size() > 64 * 1024 * 1024) {
      timed_out = true;
      break;
    }
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout or a death by signal, `exit_code` keeps its initial value, while `out` may
  // hold partial output.
  if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

namespace {

std::optional<std::string> git(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir.string()});
  auto r = run_process(args);
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each NUL ends a field, so "a\0b\0" gives "a" and "b" with no empty last field. Empty fields in
// between are kept.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Porcelain v2 writes "." for a side without changes; that gives null here, and porcelain_entries
// then adds no entry for that side.
const char* status_word(char c) {
  switch (c) {
    case 'A': return "added";
    case 'D': return "deleted";
    case 'R':
    case 'C': return "renamed";
    case 'M':
    case 'T': return "modified";
    default: return nullptr;
  }
}

// "added\tremoved\tpath" records of `git diff --numstat -z` (renames carry two more paths).
std::map<std::string, std::pair<int64_t, int64_t>> numstat(const std::string& text) {
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  auto fields = split_nul(text);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& rec = fields[i];
    size_t t1 = rec.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : rec.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    // git writes "-" for both counts of a binary file, which become 0.
    auto num = [](const std::string& s) -> int64_t { return s == "-" || s.empty() ? 0 : std::stoll(s); };
    int64_t added = num(rec.substr(0, t1)), removed = num(rec.substr(t1 + 1, t2 - t1 - 1));
    std::string path = rec.substr(t2 + 1);
    // For a rename, "1\t0\t", "old.c", "new.c" arrive as three fields. The path after the second
    // tab is empty, so the counts are stored under "new.c" and `i` moves past both names.
    if (path.empty() && i + 2 < fields.size()) {  // rename: old path, new path follow
      path = fields[i + 2];
      i += 2;
    }
    out[path] = {added, removed};
  }
  return out;
}

int64_t count_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  int64_t lines = 0;
  // Starting with a newline makes an empty file count 0. "a\nb" has one newline and ends on "b",
  // so it counts 2.
  char last = '\n';
  char buf[8192];
  size_t total = 0;
  // The last, shorter block makes read() fail, yet its bytes are in `buf`; gcount() lets them be
  // counted.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    auto n = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') return 0;  // binary
      if (buf[i] == '\n') ++lines;
    }
    last = buf[n - 1];
    total += n;
    if (total > 16 * 1024 * 1024) break;
  }
  return total > 0 && last != '\n' ? lines + 1 : lines;
}

}  // namespace

std::vector<json> porcelain_entries(const std::string& record) {
  std::vector<json> out;
  if (record.size() < 2) return out;
  if (record[0] == '?') {
    out.push_back({{"path", record.substr(2)}, {"status", "untracked"}, {"staged", false}});
    return out;
  }
  if (record[0] != '1' && record[0] != '2') return out;
  // "1 XY sub mH mI mW hH hI path" / "2 XY sub mH mI mW hH hI Xscore path"
  int skip = record[0] == '1' ? 8 : 9;
  // Counts separators and does not split on them, because the path comes last and may itself
  // contain spaces.
  size_t pos = 0;
  for (int i = 0; i < skip && pos != std::string::npos; ++i) pos = record.find(' ', pos + 1);
  if (pos == std::string::npos) return out;
  std::string path = record.substr(pos + 1);
  char x = record[2], y = record[3];
  // X is the index side and Y the working-tree side, so a file with "MM" gives two entries, one
  // staged and one not.
  if (const char* s = status_word(x)) out.push_back({{"path", path}, {"status", s}, {"staged", true}});
  if (const char* s = status_word(y)) out.push_back({{"path", path}, {"status", s}, {"staged", false}});
  return out;
}

json git_status(const std::filesystem::path& folder) {
  auto top = git(folder, {"rev-parse", "--show-toplevel"});
  if (!top) return {{"initialized", false}};
  std::filesystem::path root = chomp(*top);
  json out{{"initialized", true}, {"root", root.string()}, {"branch", ""}, {"ahead", 0}, {"behind", 0}};

  auto status = git(root, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  auto staged = numstat(git(root, {"diff", "--cached", "--numstat", "-z"}).value_or(""));
  auto unstaged = numstat(git(root, {"diff", "--numstat", "-z"}).value_or(""));
  json files = json::array();
  auto records = split_nul(status.value_or(""));
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& rec = records[i];
    if (rec.rfind("# branch.head ", 0) == 0) {
      std::string head = rec.substr(14);
      // A detached HEAD leaves the branch empty, which also skips the comparison with the base
      // branch further down.
      out["branch"] = head == "(detached)" ? "" : head;
    } else if (rec.rfind("# branch.ab ", 0) == 0) {
      int ahead = 0, behind = 0;
      // Offset 12 is just past the prefix: "# branch.ab +2 -1" gives ahead 2 and behind 1. git
      // writes this line only when an upstream is set; otherwise both stay 0.
      std::sscanf(rec.c_str() + 12, "+%d -%d", &ahead, &behind);
      out["ahead"] = ahead;
      out["behind"] = behind;
    } else {
      for (auto& e : porcelain_entries(rec)) {
        std::string path = e["path"];
        if (e["status"] == "untracked") {
          e["added_lines"] = count_lines(root / path);
          e["removed_lines"] = 0;
        } else {
          auto& table = e["staged"].get<bool>() ? staged : unstaged;
          auto it = table.find(path);
          e["added_lines"] = it == table.end() ? 0 : it->second.first;
          e["removed_lines"] = it == table.end() ? 0 : it->second.second;
        }
        files.push_back(e);
      }
      // Without this skip the original path would be parsed as a record of its own, and an old
      // name such as "? x" would show up as an untracked file.
      if (!rec.empty() && rec[0] == '2') ++i;  // a rename record is followed by its original path
    }
  }
  out["files"] = files;

  std::string base;
  for (const char* candidate : {"main", "master"})
    if (git(root, {"rev-parse", "--verify", "--quiet", std::string("refs/heads/") + candidate})) {
      base = candidate;
      break;
    }
  // The answer names "main" even when neither branch exists, but `base` stays empty so that no
  // comparison is tried.
  out["base_branch"] = base.empty() ? "main" : base;
  out["branch_commits"] = 0;
  out["branch_files"] = json::array();
  std::string branch = out["branch"];
  if (!base.empty() && !branch.empty() && branch != base) {
    // Two dots count the commits on HEAD that the base lacks.
    auto count = git(root, {"rev-list", "--count", base + "..HEAD"});
    out["branch_commits"] = count ? std::stoll(chomp(*count)) : 0;
    json branch_files = json::array();
    // Three dots compare HEAD with the point where it left the base, so later work on the base
    // does not appear. The map yields the files sorted by path.
    for (const auto& [path, lines] : numstat(git(root, {"diff", "--numstat", "-z", base + "...HEAD"}).value_or("")))
      branch_files.push_back({{"path", path}, {"status", "modified"}, {"added_lines", lines.first},
                              {"removed_lines", lines.second}});
    out["branch_files"] = branch_files;
  }
  return out;
}

}  // namespace wyk::backend
