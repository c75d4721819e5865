// Files of the folders the agent may reach: read, list, find by name, search by content, write and edit.
// Every path goes through confined_path; writes and edits show their change and, in restricted mode, wait
// for the user's approval.
#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/roots.h"
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/process.h"
#include "services/settings.h"

namespace wyk::backend::agent {

namespace fs = std::filesystem;

namespace {

// read_whole refuses a file above this size before offset or limit come into play, and the same
// bound holds for the old content that write_file and edit_file load.
constexpr size_t kMaxReadBytes = 10 * 1024 * 1024;  // a larger file is read by ranges of lines
constexpr size_t kMaxOutput = 100 * 1024;
// Both the default and the highest value of read_file's limit argument. The schema text in
// add_file_tools repeats the number by hand, so the two have to change together.
constexpr size_t kMaxLines = 2000;
// Shared by list_directory and glob_files. Both go one entry past it before they stop, and that
// extra one tells them to add the "only the first" note.
constexpr size_t kMaxEntries = 500;
constexpr size_t kMaxWalk = 50000;  // entries one glob walks
constexpr size_t kMaxGlobDepth = 32;  // folders below the glob's base
constexpr std::chrono::seconds kMaxGlobTime{10};
// Bounds content, old_string and new_string. It lies below kMaxReadBytes, so a file made by
// write_file can be read back and edited.
constexpr size_t kMaxWrite = 5 * 1024 * 1024;

std::string read_whole(const fs::path& file, size_t max) {
    std::error_code ec;
    // The folder test comes before the regular-file test only to give the more helpful message,
    // since a folder would fail both.
    if (fs::is_directory(file, ec)) throw ToolError("That is a folder, not a file: use list_directory");
    // Pipes and devices stop here: opening or reading one could block or go on without end, and
    // their size says nothing about how much would come.
    if (!fs::is_regular_file(file, ec)) throw ToolError("Not a regular file");
    // When the size cannot be read, file_size returns the largest uintmax_t, so the comparison
    // holds and the file is refused rather than loaded unbounded.
    if (fs::file_size(file, ec) > max) throw ToolError("The file is larger than " + std::to_string(max / (1024 * 1024)) + " MB");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError("Cannot read the file");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A zero byte in the first 8192 bytes marks the text as binary. Without one, find gives npos,
// which is larger than any size, so the comparison is false, for an empty text too.
bool looks_binary(const std::string& text) { return text.find('\0', 0) < std::min<size_t>(text.size(), 8192); }

// A final newline ends the last line and does not start another: "a\nb\n" and "a\nb" both give two
// lines, while "a\n\nb" gives three with an empty one in the middle. An empty text gives none. A
// carriage return stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// A change as the user reads it before approving and in the result: the lines that go and come.
std::string change_text(const std::string& before, const std::string& after, size_t max = 4000) {
    auto a = lines_of(before), b = lines_of(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // The tail may only take lines the head has left. For "x\nx" becoming "x", head is 1 and
    // nothing remains in b, so tail stays 0 and one "-x" is shown; without that bound the same
    // line would count twice and the removal would vanish.
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    std::string out = "@@ line " + std::to_string(head + 1) + " @@\n";
    for (size_t i = head; i < a.size() - tail; ++i) out += "-" + a[i] + "\n";
    for (size_t i = head; i < b.size() - tail; ++i) out += "+" + b[i] + "\n";
    return bounded_output(out, max);
}

// Restricted mode asks before a write; full access was chosen by the user to let the agent act freely.
std::optional<std::string> write_approval(App& app, const std::string& what) {
    // An empty optional means no question is needed; a text is what the user is asked to approve.
    if (full_file_access(app)) return std::nullopt;
    return what;
}

// "{a,b}" alternatives expanded (at most 64 patterns).
std::vector<std::string> expand_braces(const std::string& pattern) {
    size_t open = pattern.find('{');
    // A pattern without a brace, or with one that is never closed, comes back unchanged as the
    // only result. This also ends the recursion.
    if (open == std::string::npos) return {pattern};
    size_t close = pattern.find('}', open);
    if (close == std::string::npos) return {pattern};
    std::vector<std::string> out;
    std::string inner = pattern.substr(open + 1, close - open - 1);
    size_t at = 0;
    // The "<=" lets an empty last alternative through: "x{a,}" has the inner text "a,", and the
    // round that starts at its end adds "x" after "xa".
    while (at <= inner.size()) {
        size_t comma = inner.find(',', at);
        if (comma == std::string::npos) comma = inner.size();
        // The rest after the closing brace is expanded by recursion and joined to each
        // alternative, so "{a,b}.{c,d}" gives a.c, a.d, b.c, b.d. The cap is tested after each
        // push, because several groups multiply the count.
        for (auto& rest : expand_braces(pattern.substr(close + 1))) {
            out.push_back(pattern.substr(0, open) + inner.substr(at, comma - at) + rest);
            if (out.size() >= 64) return out;
        }
        at = comma + 1;
    }
    return out;
}

// Empty and "." segments are dropped, so "./src//a.ts" and "/src/a.ts" both become src, a.ts.
// Patterns and paths are cut by this same function, which is what lets glob_match compare them
// segment by segment. ".." is kept, and glob_files refuses it in patterns.
std::vector<std::string> split_path(const std::string& p) {
    std::vector<std::string> parts;
    std::stringstream ss(p);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// The pattern's segments, a run of "**" kept as one (they match the same paths).
std::vector<std::string> pattern_segments(const std::string& pattern) {
    std::vector<std::string> out;
    for (auto& part : split_path(pattern))
        if (part != "**" || out.empty() || out.back() != "**") out.push_back(std::move(part));
    return out;
}

// Whether the path's segments match the pattern's, "**" standing for any number of folders. Each
// (pattern, path) position is tried once, so many "**" cost no more than one.
bool glob_match(const std::vector<std::string>& pat, const std::vector<std::string>& path) {
    // reach[s]: the pattern's first `p` segments can match the path's first `s`
    std::vector<char> reach(path.size() + 1, 0), next(path.size() + 1, 0);
    reach[0] = 1;
    for (const auto& seg : pat) {
        std::fill(next.begin(), next.end(), 0);
        if (seg == "**") {
            for (size_t s = 0, any = 0; s <= path.size(); ++s) next[s] = static_cast<char>(any = any || reach[s]);
        } else {
            // An ordinary segment uses up exactly one path segment. FNM_PERIOD makes a leading dot
            // match only a literal dot, so "*" does not find .env; "**" does not go through
            // fnmatch and does cross dot folders.
            for (size_t s = 0; s < path.size(); ++s)
                if (reach[s] && fnmatch(seg.c_str(), path[s].c_str(), FNM_PERIOD) == 0) next[s + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[path.size()] != 0;
}

// glob_files does not enter these folders, and grep names the same two in its --exclude-dir
// options, so a change here belongs there as well. list_directory still shows them.
bool skipped_folder(const fs::path& p) {
    std::string name = p.filename().string();
    return name == ".git" || name == "node_modules";
}

ToolResult read_file(ToolContext& ctx, const json& args) {
    std::string given = required_text_arg(args, "path", kMaxPathBytes);
    fs::path file = confined_path(ctx.app, given);
    std::string text = read_whole(file, kMaxReadBytes);
    if (looks_binary(text)) return ToolResult::fail("This is a binary file; read_document reads PDF and office files");
    auto offset = integer_arg(args, "offset", 1, 100'000'000).value_or(1);
    auto limit = integer_arg(args, "limit", 1, kMaxLines).value_or(kMaxLines);
    auto lines = lines_of(text);
    std::string out;
    size_t first = static_cast<size_t>(offset) - 1, shown = 0;
    for (size_t i = first; i < lines.size() && shown < static_cast<size_t>(limit) && out.size() < kMaxOutput; ++i, ++shown)
        out += lines[i] + "\n";
    if (lines.empty()) return ToolResult::ok("(empty file)");
    if (first >= lines.size()) return ToolResult::fail("The file has only " + std::to_string(lines.size()) + " lines");
    size_t last = first + shown;
    if (last < lines.size())
        out += "[lines " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " + std::to_string(lines.size()) +
               "; read on with offset " + std::to_string(last + 1) + "]";
    else if (!out.empty())
        out.pop_back();
    return ToolResult::ok(bounded_output(out, kMaxOutput));
}

ToolResult list_directory(ToolContext& ctx, const json& args) {
    std::string given = text_arg(args, "path", kMaxPathBytes).value_or(".");
    fs::path folder = confined_path(ctx.app, given.empty() ? "." : given);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return ToolResult::fail("Not a folder: " + given);
    std::vector<std::string> dirs, files;
    size_t count = 0;
    // Fetched once for the whole loop. Private entries are passed over before the count, so they
    // neither appear nor use up a place.
    const auto hidden = private_paths(ctx.app);
    // The non-throwing increment sets ec and ends the loop on an error; the check after it then
    // fails the whole call instead of passing off part of a folder as complete.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_private(it->path(), hidden)) continue;
        if (++count > kMaxEntries) break;
        std::error_code e;
        std::string name = it->path().filename().string();
        if (it->is_directory(e))
            dirs.push_back(name + "/");
        else
            files.push_back(name + "  (" + std::to_string(it->is_regular_file(e) ? it->file_size(e) : 0) + " bytes)");
    }
    if (ec) return ToolResult::fail("Cannot read the folder: " + ec.message());
    // Sorting comes after the cut, and a directory iterator has no set order, so in a folder with
    // more than 500 entries the ones shown are not necessarily the first by name.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    std::string out = shown_path(ctx.app, folder) + ":\n";
    for (const auto& d : dirs) out += d + "\n";
    for (const auto& f : files) out += f + "\n";
    if (dirs.empty() && files.empty()) out += "(empty folder)\n";
    if (count > kMaxEntries) out += "[only the first " + std::to_string(kMaxEntries) + " entries]\n";
    out.pop_back();
    return ToolResult::ok(out);
}

ToolResult glob_files(ToolContext& ctx, const json& args) {
    std::string pattern = required_text_arg(args, "pattern", 500);
    std::string given = text_arg(args, "path", kMaxPathBytes).value_or(".");
    fs::path base = confined_path(ctx.app, given.empty() ? "." : given);
    std::vector<std::vector<std::string>> patterns;
    size_t deepest = 0;  // the most folders a pattern can name without "**"
    bool any_depth = false;
    for (const auto& p : expand_braces(pattern)) {
        auto parts = pattern_segments(p);
        for (const auto& part : parts)
            if (part == "..") return ToolResult::fail("The pattern may not hold \"..\"");
        if (parts.empty()) continue;
        any_depth = any_depth || std::find(parts.begin(), parts.end(), "**") != parts.end();
        deepest = std::max(deepest, parts.size());
        patterns.push_back(std::move(parts));
    }
    // a walk is bounded in entries, depth and time, whatever the pattern and the tree
    const size_t max_depth = any_depth ? kMaxGlobDepth : std::min(deepest, kMaxGlobDepth);
    const auto deadline = std::chrono::steady_clock::now() + kMaxGlobTime;
    const auto hidden = private_paths(ctx.app);
    std::vector<std::string> found;
    size_t walked = 0;
    bool cut = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && !ctx.stopped(); it.increment(ec)) {
        // The clock is read only at every 256th entry to keep the walk cheap, while the entry
        // limit is tested each time.
        if (++walked > kMaxWalk || (walked % 256 == 0 && std::chrono::steady_clock::now() > deadline)) {
            cut = true;
            break;
        }
        std::error_code e;
        bool folder = it->is_directory(e);
        if (is_private(it->path(), hidden)) {
            // Skipping the entry alone would still let the iterator descend and list what is
            // inside, so the pending recursion has to be cancelled as well.
            if (folder) it.disable_recursion_pending();
            continue;
        }
        // depth() is 0 for entries directly in the base, hence the + 1 to get the number of
        // segments. A folder at the depth limit is not entered but is still matched by its own
        // name; only the skipped ones are left out of the result altogether.
        if (folder && (skipped_folder(it->path()) || static_cast<size_t>(it.depth()) + 1 >= max_depth)) {
            if (static_cast<size_t>(it.depth()) + 1 >= kMaxGlobDepth) cut = true;
            it.disable_recursion_pending();
            if (skipped_folder(it->path())) continue;
        }
        // Patterns are relative to the base, so the base part must be taken off before the match.
        auto rel = split_path(it->path().lexically_relative(base).generic_string());
        if (std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return glob_match(p, rel); }))
            found.push_back(it->path().lexically_relative(base).generic_string() + (folder ? "/" : ""));
        if (found.size() > kMaxEntries) break;
    }
    // A stopped walk gives up what it found, so that a partial list is not taken for the full
    // answer.
    if (ctx.stopped()) return ToolResult::fail("Stopped");
    std::sort(found.begin(), found.end());
    std::string note = cut ? "[the search stopped early: more than " + std::to_string(kMaxWalk) + " entries, " +
                                 std::to_string(kMaxGlobDepth) + " folders deep or " +
                                 std::to_string(kMaxGlobTime.count()) + " s; name a narrower folder or pattern]"
                           : "";
    if (found.empty()) return ToolResult::ok("No file matches " + pattern + (note.empty() ? "" : "\n" + note));
    std::string out;
    for (size_t i = 0; i < found.size() && i < kMaxEntries; ++i) out += found[i] + "\n";
    if (found.size() > kMaxEntries) out += "[only the first " + std::to_string(kMaxEntries) + " matches]\n";
    if (!note.empty()) out += note + "\n";
    out.pop_back();
    return ToolResult::ok(out);
}

// GNU grep, run without a shell on the confined folder: a hostile pattern costs time, bounded, never the backend.
ToolResult grep(ToolContext& ctx, const json& args) {
    std::string pattern = required_text_arg(args, "pattern", 1000);
    std::string given = text_arg(args, "path", kMaxPathBytes).value_or(".");
    fs::path base = confined_path(ctx.app, given.empty() ? "." : given);
    std::vector<std::string> argv = {"grep", "-rnIE", "--max-count=50", "--exclude-dir=.git", "--exclude-dir=node_modules"};
    if (flag_arg(args, "case_insensitive")) argv.push_back("-i");
    if (auto include = text_arg(args, "include_pattern", 200); include && !include->empty())
        argv.push_back("--include=" + *include);
    // "-e" makes grep take the next argument as the pattern even if it begins with a dash, and
    // "--" ends the options before the path. The path must stay last, as it is replaced through
    // argv.back() when a single file is searched.
    argv.insert(argv.end(), {"-e", pattern, "--", "."});
    // grep runs in the folder so that its lines name paths relative to it
    std::error_code ec;
    // For a file such as src/a.cpp, grep runs in src and gets a.cpp as its path; for a folder it
    // runs inside it on ".".
    fs::path folder = fs::is_directory(base, ec) ? base : base.parent_path();
    if (!fs::is_directory(base, ec)) argv.back() = base.filename().string();
    std::string error;
    auto proc = GroupProcess::start(argv, folder, 256 * 1024, error);
    if (!proc) return ToolResult::fail(error);
    // The wait fails on a stop by the user as well as on the time limit; the process is ended in
    // both cases and ctx.stopped() then picks the message.
    if (!proc->wait(std::chrono::seconds(20), [&] { return ctx.stopped(); })) {
        proc->end();
        return ToolResult::fail(ctx.stopped() ? "Stopped" : "The search took longer than 20 s and was stopped");
    }
    // grep exits with 0 for a match, 1 for none and a higher code for an error. A missing exit
    // code counts as 2, an error, so it is not mistaken for "no match".
    int code = proc->exit_code().value_or(2);
    std::string out = proc->output();
    if (code == 1) return ToolResult::ok("No match for /" + pattern + "/");
    if (code != 0) return ToolResult::fail("grep: " + bounded_output(trim(out), 2000));
    // the app's own files under the folder are left out of the answer
    std::vector<std::string> hidden;
    for (const auto& p : private_paths(ctx.app))
        if (path_inside(p, folder) && p != folder) {
            // The closing "/" or ":" keeps the prefix from hitting longer names: a private path
            // state/db hides "state/db/x:3:" and "state/db:3:" but not "state/dbx:3:".
            std::string rel = p.lexically_relative(folder).generic_string();
            hidden.push_back(rel + "/");  // a folder's files
            hidden.push_back(rel + ":");  // the file itself
        }
    std::vector<std::string> lines;
    for (auto& line : lines_of(out)) {
        // The "./" that grep puts before names when it searches "." must go first, because the
        // hidden prefixes are built without it.
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        if (std::none_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return line.rfind(h, 0) == 0; }))
            lines.push_back(std::move(line));
    }
    // All matches may have been in private paths; the answer is then the same as for no match, so
    // it does not reveal that they exist.
    if (lines.empty()) return ToolResult::ok("No match for /" + pattern + "/");
    std::string shown;
    for (size_t i = 0; i < lines.size() && i < 200; ++i) shown += lines[i] + "\n";
    if (lines.size() > 200) shown += "[only the first 200 matching lines]\n";
    shown.pop_back();
    return ToolResult::ok(bounded_output(shown, kMaxOutput));
}

// Depends on the wording of the ToolError that confined_path throws. If that text no longer began
// with "Not found", writable_target would pass the error on instead of making the folders.
bool not_found(const ToolError& e) { return std::string_view(e.what()).rfind("Not found", 0) == 0; }

// The file to write, confined; the missing folders above it are made, each confined as it is made.
fs::path writable_target(App& app, const std::string& given) {
    try {
        return confined_path(app, given, true);
    } catch (const ToolError& e) {
        if (!not_found(e)) throw;
    }
    // Collected from the deepest folder upwards until one is found. For a/b/c.txt with neither
    // folder present, this holds a/b and then a. Any refusal other than "Not found" is thrown on
    // here, before a single folder is made.
    std::vector<fs::path> missing;
    for (fs::path parent = fs::path(given).parent_path(); !parent.empty(); parent = parent.parent_path()) {
        try {
            confined_path(app, parent.string());
            break;
        } catch (const ToolError& e) {
            if (!not_found(e)) throw;
        }
        missing.push_back(parent);
        // The parent of a root is the root itself, so without this an absolute path could loop
        // forever; a relative one ends when its parent is empty.
        if (parent == parent.parent_path()) break;
    }
    // Walked backwards because create_directory makes one level only: a has to exist before a/b. A
    // folder that someone else made in the meantime is not an error.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        fs::create_directory(confined_path(app, it->string(), true), ec);
        if (ec) throw ToolError("Cannot make the folder " + it->string() + ": " + ec.message());
    }
    return confined_path(app, given, true);
}

void write_atomically(const fs::path& file, const std::string& text) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw ToolError("That is a folder");
    // The temporary file lies in the target's own folder because a rename replaces a file in one
    // step only within one file system. The random part keeps two writes to the same file from
    // sharing a temporary.
    fs::path temp = file.parent_path() / ("." + file.filename().string() + ".wyk-" + random_hex(4));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw ToolError("Cannot write in that folder");
        out << text;
        // The stream buffers, so a full disk may show only at the flush; testing it here keeps a
        // truncated text from replacing the old file. The enclosing block closes the stream before
        // the rename.
        if (!out.flush()) {
            fs::remove(temp, ec);
            throw ToolError("Cannot write the file");
        }
    }
    // an existing file keeps its permissions
    if (fs::exists(file, ec)) fs::permissions(temp, fs::status(file, ec).permissions(), ec);
    // Up to this call the old file is untouched, and a reader opening the path gets either the
    // whole old text or the whole new one.
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw ToolError("Cannot write the file: " + ec.message());
    }
}

ToolResult write_file(ToolContext& ctx, const json& args) {
    std::string given = required_text_arg(args, "path", kMaxPathBytes);
    std::string content = text_arg(args, "content", kMaxWrite).value_or("");
    fs::path file = writable_target(ctx.app, given);
    std::error_code ec;
    std::string before;
    bool existed = fs::exists(file, ec);
    // The old text has to be loaded before the write, as change_text needs it afterwards. A
    // folder, or a file above kMaxReadBytes, throws here and so is not overwritten.
    if (existed) before = read_whole(file, kMaxReadBytes);
    write_atomically(file, content);
    std::string head = (existed ? "Wrote " : "Created ") + shown_path(ctx.app, file) + " (" +
                       std::to_string(content.size()) + " bytes)";
    return ToolResult::ok(head + "\n" + change_text(before, content));
}

ToolResult edit_file(ToolContext& ctx, const json& args) {
    std::string given = required_text_arg(args, "path", kMaxPathBytes);
    std::string old_text = required_text_arg(args, "old_string", kMaxWrite);
    std::string new_text = text_arg(args, "new_string", kMaxWrite).value_or("");
    bool all = flag_arg(args, "replace_all");
    // Unlike write_file, this does not go through writable_target: an edit needs an existing file,
    // so no folders are made for it.
    fs::path file = confined_path(ctx.app, given, true);
    std::error_code ec;
    if (!fs::exists(file, ec)) return ToolResult::fail("Not found: " + given);
    std::string before = read_whole(file, kMaxReadBytes);
    size_t count = 0;
    // Hits are counted without overlap, as the replacement below takes them: "aa" occurs twice in
    // "aaaa", not three times. The step is the length of old_text, so the loop relies on that text
    // not being empty.
    for (size_t at = before.find(old_text); at != std::string::npos; at = before.find(old_text, at + old_text.size())) ++count;
    if (count == 0) return ToolResult::fail("The text to replace was not found in " + given);
    if (count > 1 && !all)
        return ToolResult::fail("The text to replace occurs " + std::to_string(count) +
                                " times; give more context or set replace_all");
    std::string after;
    size_t at = 0;
    // The search runs over before, not over the result, so a new_text that contains old_text is
    // not replaced again. Replacing "-" by "+" in "a-b-c" with replace_all adds "a+" and "b+", and
    // the remaining "c" is appended after the loop.
    for (size_t hit = before.find(old_text); hit != std::string::npos; hit = before.find(old_text, at)) {
        after += before.substr(at, hit - at) + new_text;
        at = hit + old_text.size();
        if (!all) break;
    }
    after += before.substr(at);
    write_atomically(file, after);
    return ToolResult::ok("Edited " + shown_path(ctx.app, file) + " (" + std::to_string(all ? count : 1) +
                          (count == 1 || !all ? " change)" : " changes)") + "\n" + change_text(before, after));
}

// Builds the JSON Schema object that describes a tool's arguments; names left out of required are
// optional.
json schema(json properties, std::vector<std::string> required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace

// The member before the handler is the approval callback: null for the tools that only read, while
// the two that write return the text to approve or nothing under full access.
void add_file_tools(std::vector<Tool>& tools) {
    const json path = {{"type", "string"},
                       {"description", "A path relative to the workspace, or an absolute path inside an allowed folder"}};
    tools.push_back({"read_file",
                     "Read a text file (numbered by lines; long files by ranges of lines).",
                     schema({{"path", path},
                             {"offset", {{"type", "integer"}, {"description", "First line to read, from 1"}}},
                             {"limit", {{"type", "integer"}, {"description", "How many lines (at most 2000)"}}}},
                            {"path"}),
                     nullptr, read_file});
    tools.push_back({"list_directory", "List a folder's entries (folders end with /).",
                     schema({{"path", path}}, {}), nullptr, list_directory});
    tools.push_back({"glob_files", "Find files by name pattern, e.g. **/*.md or src/*.{ts,tsx}.",
                     schema({{"pattern", {{"type", "string"}}}, {"path", path}}, {"pattern"}), nullptr, glob_files});
    tools.push_back({"grep", "Search file contents with an extended regular expression; answers file:line:text.",
                     schema({{"pattern", {{"type", "string"}}},
                             {"path", path},
                             {"include_pattern", {{"type", "string"}, {"description", "Only files whose name matches, e.g. *.py"}}},
                             {"case_insensitive", {{"type", "boolean"}}}},
                            {"pattern"}),
                     nullptr, grep});
    tools.push_back({"write_file", "Create or replace a text file with the given content.",
                     schema({{"path", path}, {"content", {{"type", "string"}}}}, {"path", "content"}),
                     [](App& app, const json& args) {
                         return write_approval(app, "Write " + text_arg(args, "path", kMaxPathBytes).value_or("") + "\n" +
                                                        bounded_output(text_arg(args, "content", kMaxWrite).value_or(""), 2000));
                     },
                     write_file});
    tools.push_back({"edit_file", "Replace a text in a file (exactly once unless replace_all).",
                     schema({{"path", path},
                             {"old_string", {{"type", "string"}}},
                             {"new_string", {{"type", "string"}}},
                             {"replace_all", {{"type", "boolean"}}}},
                            {"path", "old_string", "new_string"}),
                     [](App& app, const json& args) {
                         // The preview compares the two given strings without opening the file, so
                         // its line number counts within old_string; the result of edit_file gives
                         // the line in the file.
                         return write_approval(app, "Edit " + text_arg(args, "path", kMaxPathBytes).value_or("") + "\n" +
                                                        change_text(text_arg(args, "old_string", kMaxWrite).value_or(""),
                                                                    text_arg(args, "new_string", kMaxWrite).value_or(""), 2000));
                     },
                     edit_file});
}

}  // namespace wyk::backend::agent
