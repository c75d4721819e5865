/*
 * Builds the JSON status of a folder's repository by running several git commands and joining
 * their outputs. git_status first holds the folder and its repository to the allowed roots, then
 * takes the files from porcelain records and their line counts from two numstat tables, one for
 * the index and one for the work tree, matched by path. Untracked files have no numstat row, so
 * their lines are counted from disk against a byte budget that lasts for one call. On a branch
 * other than the base, changed_files adds what the branch itself changed.
 */
#include "services/git_status.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/files.h"
#include "core/http_types.h"

namespace wyk::backend {

using json = nlohmann::json;

namespace {

std::optional<std::string> git(const std::filesystem::path& dir, std::vector<std::string> args) {
    return run_git(dir, std::move(args));
}

// Null means "no entry": porcelain writes '.' for a side without a change, and porcelain_entries
// skips it. Copies count as renamed, type changes as modified.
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
    auto fields = split_output(text);
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& rec = fields[i];
        size_t t1 = rec.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : rec.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        // Git writes "-" for both counts of a binary file; they become 0 here, since stoll would
        // throw on them.
        auto num = [](const std::string& s) -> int64_t { return s == "-" || s.empty() ? 0 : std::stoll(s); };
        // "12\t3\ta.txt" has its tabs at 2 and 4: 12 added, 3 removed, and the path from 5 on.
        int64_t added = num(rec.substr(0, t1)), removed = num(rec.substr(t1 + 1, t2 - t1 - 1));
        std::string path = rec.substr(t2 + 1);
        if (path.empty() && i + 2 < fields.size()) {  // rename: old path, new path follow
            // The new path is the key, because the name-status and porcelain records are looked up
            // by it. Moving i past both paths keeps them from being read as records.
            path = fields[i + 2];
            i += 2;
        }
        out[path] = {added, removed};
    }
    return out;
}

// Untracked files' lines are counted in their first 256 KB, and in at most 4 MB over one status (which the
// page asks for every few seconds).
constexpr size_t kCountPrefixBytes = 256 * 1024;
constexpr size_t kCountBudgetBytes = 4 * 1024 * 1024;

// Lines of an untracked file within the prefix and the status's remaining budget: regular files only (a named
// pipe would block the reader).
int64_t count_lines(const std::filesystem::path& file, size_t& budget) {
    if (budget == 0) return 0;
    auto text = read_regular_prefix(file, std::min(kCountPrefixBytes, budget));
    if (!text || text->empty()) return 0;
    // Binary files are charged too, so a folder full of them still uses up the budget and ends the
    // reading.
    budget -= text->size();
    if (text->find('\0') != std::string::npos) return 0;  // binary
    int64_t lines = std::count(text->begin(), text->end(), '\n');
    // A last line without a newline counts as well: "a\nb" has one newline but two lines.
    return text->back() != '\n' ? lines + 1 : lines;
}

}  // namespace

// Runs the same diff twice, since one form gives the counts and the other the status letters, and
// joins the two by path. When git gives no output, the result is an empty array.
json changed_files(const std::filesystem::path& root, const std::vector<std::string>& diff, const std::string& revs) {
    auto listed = [&](const char* form) {
        std::vector<std::string> args = diff;
        args.insert(args.end(), {form, "-z", revs});
        return git(root, std::move(args)).value_or("");
    };
    auto lines = numstat(listed("--numstat"));
    auto names = split_output(listed("--name-status"));
    json files = json::array();
    // "X\0path" records; a rename or copy ("R086\0old\0new") names the new path last.
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        const std::string& letter = names[i];
        std::string path = names[i + 1];
        // For "R086", "old", "new" at i = 0, i becomes 1 and the path is names[2]; the loop's own
        // step of 2 then lands on 3, the next record.
        if (!letter.empty() && (letter[0] == 'R' || letter[0] == 'C') && i + 2 < names.size()) path = names[++i + 1];
        const char* word = letter.empty() ? nullptr : status_word(letter[0]);
        auto it = lines.find(path);
        files.push_back({{"path", path},
                         {"status", word ? word : "modified"},
                         {"added_lines", it == lines.end() ? 0 : it->second.first},
                         {"removed_lines", it == lines.end() ? 0 : it->second.second}});
    }
    return files;
}

// One record can give two entries: "MM" in the XY columns yields a staged and an unstaged change
// of the same path. Headers and other record kinds give none.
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
    size_t pos = 0;
    // Counts separators instead of splitting at spaces, because the path comes last and may hold
    // spaces itself.
    for (int i = 0; i < skip && pos != std::string::npos; ++i) pos = record.find(' ', pos + 1);
    if (pos == std::string::npos) return out;
    std::string path = record.substr(pos + 1);
    // The separators found above mean the record has more than eight characters, so indexes 2 and
    // 3 exist.
    char x = record[2], y = record[3];
    if (const char* s = status_word(x)) out.push_back({{"path", path}, {"status", s}, {"staged", true}});
    if (const char* s = status_word(y)) out.push_back({{"path", path}, {"status", s}, {"staged", false}});
    return out;
}

json git_status(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots) {
    auto inside = inside_roots(folder, roots);
    if (!inside) throw HttpError(403, "Folder is outside the allowed folders");
    // A repository that starts above the allowed folders, or keeps its git folder outside them, is not theirs
    // to read.
    auto repo_root = repository_top(*inside, roots);
    if (!repo_root) return {{"initialized", false}};
    std::filesystem::path root = *repo_root;
    json out{{"initialized", true}, {"root", root.string()}, {"branch", ""}, {"ahead", 0}, {"behind", 0}};

    auto status = git(root, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
    auto staged = numstat(git(root, {"diff", "--cached", "--numstat", "-z"}).value_or(""));
    auto unstaged = numstat(git(root, {"diff", "--numstat", "-z"}).value_or(""));
    json files = json::array();
    // Shared by the untracked files of this call: once it is used up, the remaining ones show 0
    // added lines.
    size_t count_budget = kCountBudgetBytes;
    auto records = split_output(status.value_or(""));
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& rec = records[i];
        if (rec.rfind("# branch.head ", 0) == 0) {
            std::string head = rec.substr(14);
            out["branch"] = head == "(detached)" ? "" : head;
        } else if (rec.rfind("# branch.ab ", 0) == 0) {
            int ahead = 0, behind = 0;
            // "# branch.ab +2 -1" gives ahead 2 and behind 1. Without an upstream git leaves this
            // line out and the zeros set above stay.
            std::sscanf(rec.c_str() + 12, "+%d -%d", &ahead, &behind);
            out["ahead"] = ahead;
            out["behind"] = behind;
        } else {
            for (auto& e : porcelain_entries(rec)) {
                std::string path = e["path"];
                if (e["status"] == "untracked") {
                    e["added_lines"] = count_lines(root / path, count_budget);
                    e["removed_lines"] = 0;
                } else {
                    // A path changed on both sides has a row in each table, so its two entries
                    // carry different counts.
                    auto& table = e["staged"].get<bool>() ? staged : unstaged;
                    auto it = table.find(path);
                    e["added_lines"] = it == table.end() ? 0 : it->second.first;
                    e["removed_lines"] = it == table.end() ? 0 : it->second.second;
                }
                files.push_back(e);
            }
            // Without this skip the original path would be parsed as a record of its own.
            if (!rec.empty() && rec[0] == '2') ++i;  // a rename record is followed by its original path
        }
    }
    out["files"] = files;

    std::string base;
    // "main" wins when both branches exist; with neither, the name "main" is reported but nothing
    // is compared.
    for (const char* candidate : {"main", "master"})
        if (git(root, {"rev-parse", "--verify", "--quiet", std::string("refs/heads/") + candidate})) {
            base = candidate;
            break;
        }
    out["base_branch"] = base.empty() ? "main" : base;
    out["branch_commits"] = 0;
    out["branch_files"] = json::array();
    std::string branch = out["branch"];
    // A detached head has an empty branch name, and the base has nothing to compare with itself;
    // both keep the zero and the empty list.
    if (!base.empty() && !branch.empty() && branch != base) {
        auto count = git(root, {"rev-list", "--count", base + "..HEAD"});
        out["branch_commits"] = count ? std::stoll(chomp(*count)) : 0;
        // Three dots compare HEAD with the point where the branch left the base, so later work on
        // the base does not show up as changes of this branch. The two dots above count the
        // commits that HEAD has and the base lacks.
        out["branch_files"] = changed_files(root, {"diff"}, base + "...HEAD");
    }
    return out;
}

}  // namespace wyk::backend
