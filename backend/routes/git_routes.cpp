// Repository requests for a folder inside the allowed folders: status, file diffs, history, commit details,
// commit and a proposed commit message, under /api/git.
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "routes/routes.h"
#include "services/git_status.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr size_t kMaxRepoPathBytes = 4096;
constexpr size_t kMaxMessageBytes = 20000;
constexpr int kLogLimit = 200;

fs::path existing_folder(const std::string& path) {
    if (path.empty()) throw HttpError(422, "Missing query parameter: path");
    if (path.size() > kMaxRepoPathBytes) throw HttpError(422, "Path is too long");
    fs::path folder = expand_home(path);
    std::error_code ec;
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) throw HttpError(404, "Folder not found: " + path);
    return folder;
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The repository's top folder, when the folder and that top folder both lie inside the allowed folders.
fs::path repository(App& app, const std::string& path) {
    auto roots = allowed_folders(app);
    auto inside = inside_roots(existing_folder(path), roots);
    if (!inside) throw HttpError(403, "Folder is outside the allowed folders");
    auto top = run_git(*inside, {"rev-parse", "--show-toplevel"});
    auto root = top ? inside_roots(chomp(*top), roots) : std::nullopt;
    if (!root) throw HttpError(422, "Not a git repository: " + path);
    return *root;
}

// A repository-relative file name: no absolute path, no "..", nothing inside .git.
std::string relative_file(const std::string& file) {
    if (file.empty()) throw HttpError(422, "Missing query parameter: file");
    if (file.size() > kMaxRepoPathBytes || file.find('\0') != std::string::npos) throw HttpError(422, "Invalid file");
    fs::path p(file);
    if (p.is_absolute()) throw HttpError(422, "Invalid file");
    for (const auto& part : p)
        if (part == ".." || part == ".git") throw HttpError(422, "Invalid file");
    return p.generic_string();
}

std::string commit_hash(const std::string& hash) {
    bool hex = hash.size() >= 4 && hash.size() <= 64 &&
               hash.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw HttpError(422, "Invalid commit hash");
    return hash;
}

// The file's text at a revision; empty when the revision lacks it. Raw blob: no filter or conversion runs.
std::string blob(const fs::path& root, const std::string& rev, const std::string& file) {
    return run_git(root, {"cat-file", "blob", rev + ":" + file}).value_or("");
}

// The working-tree file's text, read only when it resolves inside the repository.
std::string worktree_text(const fs::path& root, const std::string& file) {
    std::error_code ec;
    fs::path real = fs::canonical(root / file, ec);
    if (ec || !inside_roots(real, {root}) || !fs::is_regular_file(real, ec)) return "";
    std::ifstream in(real, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char sep) {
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

const char* status_of(const std::string& letter) {
    switch (letter.empty() ? ' ' : letter[0]) {
        case 'A': return "added";
        case 'D': return "deleted";
        case 'R': return "renamed";
        default: return "modified";
    }
}

// The files a commit changed, with their line counts (against its first parent, or nothing for a root commit).
json commit_files(const fs::path& root, const std::string& hash) {
    auto names = split(run_git(root, {"diff-tree", "--root", "-r", "--no-commit-id", "--name-status", "-z", hash})
                           .value_or(""),
                       '\0');
    auto counts = split(
        run_git(root, {"diff-tree", "--root", "-r", "--no-commit-id", "--numstat", "-z", hash}).value_or(""), '\0');
    std::map<std::string, std::pair<int64_t, int64_t>> lines;
    for (const auto& rec : counts) {
        auto parts = split(rec, '\t');
        if (parts.size() < 3) continue;
        auto num = [](const std::string& s) { return s == "-" ? 0 : std::stoll(s); };
        lines[parts[2]] = {num(parts[0]), num(parts[1])};
    }
    json files = json::array();
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        const std::string& path = names[i + 1];
        auto it = lines.find(path);
        files.push_back({{"path", path},
                         {"status", status_of(names[i])},
                         {"added_lines", it == lines.end() ? 0 : it->second.first},
                         {"removed_lines", it == lines.end() ? 0 : it->second.second}});
    }
    return files;
}

}  // namespace

void register_git_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);
    app.router.get(
        "/api/git/status",
        [&app](const Request& req) {
            return Response::json_body(git_status(existing_folder(req.query_param("path")), allowed_folders(app)));
        },
        blocking);

    app.router.get(
        "/api/git/diff",
        [&app](const Request& req) {
            fs::path root = repository(app, req.query_param("path"));
            std::string file = relative_file(req.query_param("file"));
            std::string against = req.query_param("against");
            if (against.empty() || against == "worktree")
                return Response::json_body(
                    {{"old_content", blob(root, "HEAD", file)}, {"new_content", worktree_text(root, file)}});
            if (against != "base") throw HttpError(422, "Unknown comparison: " + against);
            std::string base = git_status(root, allowed_folders(app)).value("base_branch", "main");
            auto fork = run_git(root, {"merge-base", "refs/heads/" + base, "HEAD"});
            std::string old_content = fork ? blob(root, chomp(*fork), file) : "";
            return Response::json_body({{"old_content", old_content}, {"new_content", blob(root, "HEAD", file)}});
        },
        blocking);

    app.router.get(
        "/api/git/log",
        [&app](const Request& req) {
            fs::path root = repository(app, req.query_param("path"));
            json out = json::array();
            auto log = run_git(root, {"log", "-n", std::to_string(kLogLimit), "--date=format:%Y-%m-%d %H:%M",
                                      "--format=%H%x1f%h%x1f%s%x1f%ad%x1e"});
            for (const auto& rec : split(log.value_or(""), '\x1e')) {
                size_t start = rec.find_first_not_of('\n');
                if (start == std::string::npos) continue;
                auto f = split(rec.substr(start), '\x1f');
                if (f.size() < 4) continue;
                out.push_back({{"hash", f[0]}, {"short_hash", f[1]}, {"message", f[2]}, {"date", f[3]}});
            }
            return Response::json_body(out);
        },
        blocking);

    app.router.get(
        "/api/git/log/{hash}",
        [&app](const Request& req) {
            fs::path root = repository(app, req.query_param("path"));
            std::string hash = commit_hash(req.param("hash"));
            auto head = run_git(root, {"show", "-s", "--date=format:%Y-%m-%d %H:%M",
                                       "--format=%h%x1f%an%x1f%ad%x1f%B", hash + "^{commit}"});
            if (!head) throw HttpError(404, "Commit not found");
            auto f = split(*head, '\x1f');
            if (f.size() < 4) throw HttpError(404, "Commit not found");
            return Response::json_body({{"short_hash", f[0]},
                                        {"author", f[1]},
                                        {"date", f[2]},
                                        {"message", chomp(f[3])},
                                        {"files", commit_files(root, hash)}});
        },
        blocking);

    app.router.get(
        "/api/git/log/{hash}/diff",
        [&app](const Request& req) {
            fs::path root = repository(app, req.query_param("path"));
            std::string hash = commit_hash(req.param("hash"));
            std::string file = relative_file(req.query_param("file"));
            if (!run_git(root, {"rev-parse", "--verify", "--quiet", hash + "^{commit}"}))
                throw HttpError(404, "Commit not found");
            return Response::json_body(
                {{"old_content", blob(root, hash + "^", file)}, {"new_content", blob(root, hash, file)}});
        },
        blocking);

    app.router.post(
        "/api/git/commit",
        [&app](const Request& req) {
            Fields body = req.fields();
            fs::path root = repository(app, body.required_text("path", kMaxRepoPathBytes));
            std::string message = body.required_text("message", kMaxMessageBytes);
            if (trim(message).empty()) throw HttpError(422, "Missing field: message");
            if (!run_git(root, {"add", "--all"})) throw HttpError(500, "Could not stage the changes");
            if (run_git(root, {"diff", "--cached", "--quiet"})) throw HttpError(422, "Nothing to commit");
            if (!run_git(root, {"commit", "--no-verify", "--cleanup=strip", "-m", message}))
                throw HttpError(500, "Commit failed");
            auto short_hash = run_git(root, {"rev-parse", "--short", "HEAD"});
            return Response::json_body({{"short_hash", chomp(short_hash.value_or(""))}});
        },
        blocking);

    app.router.post(
        "/api/git/generate-commit-message",
        [&app](const Request& req) {
            fs::path root = repository(app, req.fields().required_text("path", kMaxRepoPathBytes));
            json status = git_status(root, allowed_folders(app));
            std::vector<std::string> names;
            for (const auto& f : status.value("files", json::array())) {
                std::string name = fs::path(f.value("path", "")).filename().string();
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
            if (names.empty()) throw HttpError(422, "Nothing to commit");
            std::string message = "Update " + names[0];
            for (size_t i = 1; i < names.size() && i < 3; ++i) message += (i + 1 == names.size() ? " and " : ", ") + names[i];
            if (names.size() > 3) message += " and " + std::to_string(names.size() - 3) + " more";
            return Response::json_body({{"message", message}});
        },
        blocking);
}

}  // namespace wyk::backend
