// Repository requests for a folder inside the allowed folders: status, file diffs, history, commit details,
// commit and a commit message proposed by the configured model, under /api/git.
#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/chat_model.h"
#include "services/git_status.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr size_t kMaxRepoPathBytes = 4096;
constexpr size_t kMaxMessageBytes = 20000;
constexpr int kLogLimit = 200;
// A commit's own changes, against its first parent (a root commit's files all added).
const std::vector<std::string> kCommitDiff = {"diff-tree", "--root", "-r", "--no-commit-id"};
// Each side of a file diff: more than this is answered as too large for the page to show.
constexpr size_t kMaxDiffSideBytes = 2 * 1024 * 1024;

fs::path existing_folder(const std::string& path) {
    if (path.empty()) throw HttpError(422, "Missing query parameter: path");
    if (path.size() > kMaxRepoPathBytes) throw HttpError(422, "Path is too long");
    fs::path folder = expand_home(path);
    std::error_code ec;
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) throw HttpError(404, "Folder not found: " + path);
    return folder;
}

// The repository's top folder, when the folder and that top folder both lie inside the allowed folders.
fs::path repository(App& app, const std::string& path) {
    auto roots = allowed_folders(app);
    auto inside = inside_roots(existing_folder(path), roots);
    if (!inside) throw HttpError(403, "Folder is outside the allowed folders");
    auto root = repository_top(*inside, roots);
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

// One side of a file diff: its text, or too large to send.
struct Side {
    std::string text;
    bool too_large = false;
};

// The file's text at a revision; empty when the revision lacks it. Raw blob: no filter or conversion runs.
Side blob(const fs::path& root, const std::string& rev, const std::string& file) {
    std::string object = rev + ":" + file;
    auto size = run_git(root, {"cat-file", "-s", object});
    if (!size) return {};
    if (std::stoull(chomp(*size)) > kMaxDiffSideBytes) return {"", true};
    auto text = run_git(root, {"cat-file", "blob", object});
    return {text.value_or("")};
}

// The working-tree file's text, read only when it resolves inside the repository.
Side worktree_text(const fs::path& root, const std::string& file) {
    std::error_code ec;
    fs::path real = fs::canonical(root / file, ec);
    if (ec || !inside_roots(real, {root})) return {};
    FileFault fault = FileFault::None;
    auto text = read_regular_file(real, kMaxDiffSideBytes, &fault);
    if (fault == FileFault::TooLarge) return {"", true};
    return {text.value_or("")};
}

// The answer of a file diff: both texts, or `too_large` and neither when one side is over the cap.
json diff_answer(const Side& old_side, const Side& new_side) {
    if (old_side.too_large || new_side.too_large)
        return {{"old_content", ""}, {"new_content", ""}, {"too_large", true}};
    return {{"old_content", old_side.text}, {"new_content", new_side.text}};
}

// At most `max` bytes, not cutting a UTF-8 sequence.
std::string cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

constexpr size_t kMaxPromptDiffBytes = 24 * 1024;
constexpr size_t kMaxGeneratedBytes = 2000;
constexpr const char* kNoModelForMessage =
    "No model is configured, so no message can be written. Add an OpenAI key (for another OpenAI-compatible "
    "service also its base address and model name) in Settings → Keys, or type the message.";

// What the model is asked: the changes a commit would store (the tracked files' diff, cut to a bound, and the
// names of new files).
json message_prompt(const fs::path& root, const json& status) {
    std::string diff;
    if (auto full = run_git(root, {"diff", "HEAD", "--no-color"})) diff = *full;
    else if (auto cached = run_git(root, {"diff", "--cached", "--no-color"})) diff = *cached;  // no commit yet
    if (diff.size() > kMaxPromptDiffBytes) diff = cut(diff, kMaxPromptDiffBytes) + "\n[diff cut here]\n";
    std::string untracked;
    for (const auto& f : status["files"])
        if (f.value("status", "") == "untracked") untracked += "- " + f.value("path", "") + "\n";
    std::string changes = "Diff:\n" + diff;
    if (!untracked.empty()) changes += "\nNew files:\n" + untracked;
    return json::array(
        {{{"role", "system"},
          {"content", "Write a git commit message for these changes: a short summary line in the imperative, "
                      "optionally a blank line and a few lines of detail. Answer with the message only."}},
         {{"role", "user"}, {"content", changes}}});
}

// The model's answer as a message: no surrounding code fence or blank lines, bounded.
std::string commit_message_of(std::string text) {
    text = trim(text);
    if (text.rfind("```", 0) == 0) {
        size_t nl = text.find('\n');
        text = nl == std::string::npos ? "" : text.substr(nl + 1);
        if (size_t end = text.rfind("```"); end != std::string::npos) text = text.substr(0, end);
        text = trim(text);
    }
    return cut(text, kMaxGeneratedBytes);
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
                return Response::json_body(diff_answer(blob(root, "HEAD", file), worktree_text(root, file)));
            if (against != "base") throw HttpError(422, "Unknown comparison: " + against);
            std::string base = git_status(root, allowed_folders(app)).value("base_branch", "main");
            auto fork = run_git(root, {"merge-base", "refs/heads/" + base, "HEAD"});
            Side old_side = fork ? blob(root, chomp(*fork), file) : Side{};
            return Response::json_body(diff_answer(old_side, blob(root, "HEAD", file)));
        },
        blocking);

    app.router.get(
        "/api/git/log",
        [&app](const Request& req) {
            fs::path root = repository(app, req.query_param("path"));
            json out = json::array();
            auto log = run_git(root, {"log", "-n", std::to_string(kLogLimit), "--date=format:%Y-%m-%d %H:%M",
                                      "--format=%H%x1f%h%x1f%s%x1f%ad%x1e"});
            for (const auto& rec : split_output(log.value_or(""), '\x1e')) {
                size_t start = rec.find_first_not_of('\n');
                if (start == std::string::npos) continue;
                auto f = split_output(rec.substr(start), '\x1f');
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
            auto f = split_output(*head, '\x1f');
            if (f.size() < 4) throw HttpError(404, "Commit not found");
            return Response::json_body({{"short_hash", f[0]},
                                        {"author", f[1]},
                                        {"date", f[2]},
                                        {"message", chomp(f[3])},
                                        {"files", changed_files(root, kCommitDiff, hash)}});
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
            return Response::json_body(diff_answer(blob(root, hash + "^", file), blob(root, hash, file)));
        },
        blocking);

    app.router.post(
        "/api/git/commit",
        [&app](const Request& req) {
            Fields body = req.fields();
            fs::path root = repository(app, body.required_text("path", kMaxRepoPathBytes));
            std::string message = body.required_text("message", kMaxMessageBytes);
            if (trim(message).empty()) throw HttpError(422, "Missing field: message");
            // The stand-in runs no program of the repository's, so a commit that would need one is refused
            // rather than stored with other bytes or without the user's checks.
            if (auto refusal = commit_refusal(root)) throw HttpError(409, *refusal);
            if (!run_git(root, {"add", "--all"})) throw HttpError(500, "Could not stage the changes");
            if (run_git(root, {"diff", "--cached", "--quiet"})) throw HttpError(422, "Nothing to commit");
            // git's own words say why a commit failed (no author set up for this user, for instance).
            auto made = run_process(git_command(root, {"commit", "--cleanup=strip", "-m", message}), 10000, true);
            if (made.exit_code != 0) throw HttpError(500, "Commit failed: " + git_messages(made.out));
            auto short_hash = run_git(root, {"rev-parse", "--short", "HEAD"});
            return Response::json_body({{"short_hash", chomp(short_hash.value_or(""))}});
        },
        blocking);

    app.router.post(
        "/api/git/generate-commit-message",
        [&app](const Request& req) {
            fs::path root = repository(app, req.fields().required_text("path", kMaxRepoPathBytes));
            json status = git_status(root, allowed_folders(app));
            if (status.value("files", json::array()).empty()) throw HttpError(422, "Nothing to commit");
            auto endpoint = configured_model(app);
            if (!endpoint) throw HttpError(422, kNoModelForMessage);
            std::string answer;
            ModelSink sink;
            sink.text = [&](const std::string& piece) { answer += piece; };
            sink.reasoning = [](const std::string&) {};
            std::string error = stream_completion(*endpoint, message_prompt(root, status), "", sink, [] { return false; });
            if (!error.empty()) throw HttpError(502, "The model could not write a message: " + error);
            std::string message = commit_message_of(answer);
            if (message.empty()) throw HttpError(502, "The model answered no message");
            return Response::json_body({{"message", message}});
        },
        blocking);
}

}  // namespace wyk::backend
