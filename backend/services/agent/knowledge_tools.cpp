// Documents and past chats: the workspace's full-text index, the text of PDF and office files, and the
// conversations of the active workspace.
#include <algorithm>

#include "core/text.h"
#include "services/agent/tool.h"
#include "services/doc_index.h"
#include "services/settings.h"

namespace wyk::backend::agent {

namespace fs = std::filesystem;

namespace {

// Three lookups that turn stored material into bounded text for the model. search_files merges the
// index's title and text hits, read_document extracts one confined file, and search_in_chats scans
// the other conversations of the same workspace. The chat search works in two stages: SQL picks
// candidates from the raw stored messages, then message_text and lower decide whether the readable
// text really matches. The tools keep nothing between calls.
constexpr size_t kMaxDocumentText = 100 * 1024;

// Works byte by byte and keeps the length, which search_in_chats relies on: a position found in
// the lowered copy is used in the original text. The unsigned char parameter matters because
// std::tolower is undefined for negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Snippets come marked with <b>...</b>; the model reads them plain.
std::string unmarked(std::string s) {
    // After a cut the search resumes at the same position, since the text behind the tag has moved
    // up to it.
    for (const char* tag : {"<b>", "</b>"})
        for (size_t at = s.find(tag); at != std::string::npos; at = s.find(tag, at)) s.erase(at, std::strlen(tag));
    return s;
}

// The limit is passed to each of the two searches separately, so the default of 10 can give up to
// 20 different files.
ToolResult search_files(ToolContext& ctx, const json& args) {
    std::string query = required_text_arg(args, "query", 1000);
    auto limit = static_cast<int>(integer_arg(args, "limit", 1, 50).value_or(10));
    auto index = ctx.app.shared<DocIndex>();
    if (!index) return ToolResult::fail("The document index is not running");
    json hits = index->title_hits(query, limit);
    json text = index->text_hits(query, limit);
    std::vector<std::string> seen;
    std::string out;
    auto add = [&](const json& hit) {
        // Hits may name their file as "path" or "file_path"; one with neither is dropped by the
        // next line.
        std::string path = hit.value("path", hit.value("file_path", ""));
        if (path.empty() || std::find(seen.begin(), seen.end(), path) != seen.end()) return;
        seen.push_back(path);
        out += "- " + path;
        std::string snippet = unmarked(hit.value("snippet", ""));
        if (!snippet.empty()) out += ": " + bounded_output(snippet, 300);
        out += "\n";
    };
    // Title hits go first, so a file found both ways is listed once, at its title position and
    // with that hit's snippet.
    for (const auto& h : hits) add(h);
    for (const auto& h : text) add(h);
    if (out.empty()) out = "No indexed file matches \"" + query + "\".\n";
    // without AI search, only names and full text are searched; with it, this backend still has no semantic tier
    out += ai_search_enabled(ctx.app)
               ? "(searched by name and full text; semantic search is not available in this backend)"
               : "(searched by name and full text; AI-powered search is off)";
    return ToolResult::ok(out);
}

ToolResult read_document(ToolContext& ctx, const json& args) {
    std::string given = required_text_arg(args, "path", kMaxPathBytes);
    fs::path file = confined_path(ctx.app, given);
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined is reported like one that
    // is not a file.
    if (!fs::is_regular_file(file, ec)) return ToolResult::fail("Not a file: " + given);
    std::optional<std::string> text;
    try {
        // Three outcomes are kept apart: an exception means the document could not be read, no
        // value means this kind of file has no text, and a blank string means a document without
        // text, which is still a success.
        text = DocIndex::extract_text(file);
    } catch (const std::exception& e) {
        return ToolResult::fail(std::string("Cannot read the document: ") + e.what());
    }
    if (!text) return ToolResult::fail("This kind of file has no text to read: " + given);
    std::string t = trim(*text);
    return ToolResult::ok(t.empty() ? "(the document holds no text)" : bounded_output(t, kMaxDocumentText));
}

// The text of a stored message: its text parts, or its content.
std::string message_text(const json& m) {
    std::string out;
    // A "parts" array takes precedence even when none of its entries is text; "content" is read
    // only when there is no such array.
    if (m.contains("parts") && m["parts"].is_array()) {
        for (const auto& p : m["parts"])
            if (p.is_object() && p.value("type", "") == "text" && p.contains("text") && p["text"].is_string())
                out += p["text"].get<std::string>() + " ";
    } else if (m.contains("content") && m["content"].is_string()) {
        out = m["content"].get<std::string>();
    }
    return out;
}

// Makes a "contains" pattern in which the user's own wildcards are literal: 5%_a becomes %5\%\_a%.
// The backslash is escaped too, since the query names it as the escape character.
std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

ToolResult search_in_chats(ToolContext& ctx, const json& args) {
    std::string query = trim(required_text_arg(args, "query", 500));
    if (query.empty()) return ToolResult::fail("The query is empty");
    auto limit = static_cast<size_t>(integer_arg(args, "limit", 1, 20).value_or(5));
    // The pattern runs over the stored JSON, so it can also hit member names or parts that are not
    // text. That is why up to 200 candidates are fetched for a limit of at most 20, newest first.
    // The current conversation is left out.
    auto rows = ctx.app.store.query(
        "SELECT id, title, updated_at, messages FROM conversations WHERE workspace = ? AND id != ? AND "
        "(title LIKE ? ESCAPE '\\' OR messages LIKE ? ESCAPE '\\') ORDER BY updated_at DESC LIMIT 200",
        {ctx.workspace, ctx.conversation_id, like_pattern(query), like_pattern(query)});
    std::string needle = lower(query), out;
    size_t found = 0;
    for (const auto& row : rows) {
        if (found >= limit) break;
        auto messages = parse_json(row.text("messages"));
        std::string lines;
        if (messages && messages->is_array())
            for (const auto& m : *messages) {
                if (!m.is_object()) continue;
                std::string text = message_text(m);
                size_t at = lower(text).find(needle);
                if (at == std::string::npos) continue;
                // Shows up to 120 bytes before the match: a hit at byte 300 starts the excerpt at
                // 180. The loop below then steps back to the start of a UTF-8 character, so the
                // excerpt does not begin with half of one.
                size_t from = at > 120 ? at - 120 : 0;
                while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
                lines += "  " + m.value("role", "?") + ": …" + bounded_output(text.substr(from), 300) + "\n";
                // Tested after the append, so one conversation's excerpts may pass 1500 bytes by
                // part of the last line.
                if (lines.size() > 1500) break;
            }
        bool title_hit = lower(row.text("title")).find(needle) != std::string::npos;
        // A candidate that matched only in the JSON around the text is dropped here and does not
        // use up the limit.
        if (lines.empty() && !title_hit) continue;
        ++found;
        out += "- \"" + row.text("title") + "\" (" + row.text("updated_at") + ", id " + row.text("id") + ")\n" + lines;
    }
    if (out.empty()) return ToolResult::ok("No other conversation mentions \"" + query + "\".");
    return ToolResult::ok(bounded_output(out, 30 * 1024));
}

}  // namespace

void add_knowledge_tools(std::vector<Tool>& tools) {
    tools.push_back({"search_files",
                     "Search the workspace's indexed documents by name and full text.",
                     {{"type", "object"},
                      {"properties", {{"query", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                      {"required", {"query"}}},
                     nullptr, search_files});
    tools.push_back({"read_document",
                     "Read the text of a document: PDF, Word, Excel, PowerPoint, OpenDocument or plain text.",
                     {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}},
                     nullptr, read_document});
    tools.push_back({"search_in_chats",
                     "Search the user's other conversations for a word or phrase.",
                     {{"type", "object"},
                      {"properties", {{"query", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                      {"required", {"query"}}},
                     nullptr, search_in_chats});
}

}  // namespace wyk::backend::agent
