/*
 * Turns context and source rows into JSON and finds passages by full-text search. A context's
 * status and chunk count are worked out from its sources on each call, so they follow the sources
 * without a write to the context. context_hits makes a quoted OR query from free text and joins
 * the contexts table, so that ids belonging to another workspace give no passages.
 */
#include "services/contexts.h"

#include <cctype>

namespace wyk::backend {

namespace {

constexpr size_t kMaxQueryBytes = 10000;

// The whole context's state: pending while any source is, failed when every source failed, else ready.
std::string context_status(const std::vector<Row>& sources) {
    // A context without sources starts as not failed and so ends up ready; one failed source
    // beside a ready one also gives ready.
    bool all_failed = !sources.empty();
    for (const auto& s : sources) {
        if (s.text("status") == "pending") return "pending";
        all_failed = all_failed && s.text("status") == "failed";
    }
    return all_failed ? "failed" : "ready";
}

// The FTS5 query for retrieval: any of the query's words (quoted), so a passage sharing one word is a hit.
std::string any_word_query(const std::string& text) {
    std::string out, word;
    auto add = [&] {
        // Words of one or two bytes are dropped: "the tax of 2024" becomes "the" OR "tax" OR
        // "2024". The quotes keep a typed word such as NOT from being read as an operator.
        if (word.size() > 2) out += (out.empty() ? "\"" : " OR \"") + word + "\"";
        word.clear();
    };
    for (char c : text) {
        // Bytes with the high bit set belong to multi-byte UTF-8 characters and stay in the word,
        // so accented letters do not split it.
        if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) word.push_back(c);
        else add();
    }
    add();
    return out;
}

}  // namespace

json source_json(const Row& r) {
    json s = {{"id", r.text("id")},
              {"source_type", r.text("source_type")},
              {"source_ref", r.text("source_ref")},
              {"display_name", r.text("display_name")},
              {"status", r.text("status")},
              {"chunk_count", r.integer("chunk_count")},
              {"char_count", r.integer("char_count")}};
    if (r.text("status") == "failed") s["error"] = r.text("error");
    return s;
}

json context_json(App& app, const Row& r, bool with_sources) {
    auto sources = app.store.query("SELECT * FROM context_sources WHERE context_id = ? ORDER BY created_at, rowid",
                                   {r.text("id")});
    int64_t chunks = 0;
    for (const auto& s : sources) chunks += s.integer("chunk_count");
    json c = {{"id", r.text("id")},
              {"name", r.text("name")},
              {"description", r.text("description")},
              {"status", context_status(sources)},
              {"source_count", static_cast<int64_t>(sources.size())},
              {"chunk_count", chunks},
              {"created_at", r.text("created_at")}};
    if (with_sources) {
        c["sources"] = json::array();
        for (const auto& s : sources) c["sources"].push_back(source_json(s));
    }
    return c;
}

std::optional<json> find_context(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM contexts WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) return std::nullopt;
    return context_json(app, rows[0], false);
}

json context_hits(App& app, const std::string& ws, const std::vector<std::string>& context_ids, const std::string& query,
                  size_t top_k) {
    json out = json::array();
    std::string match = any_word_query(query.substr(0, kMaxQueryBytes));
    // Text without a word of three bytes or more leaves nothing to match, so no statement is run.
    if (match.empty() || context_ids.empty() || top_k == 0) return out;
    std::string sql =
        "SELECT k.display_name, k.text FROM context_chunks k JOIN contexts c ON c.id = k.context_id"
        " WHERE context_chunks MATCH ? AND c.workspace = ? AND k.context_id IN (";
    std::vector<SqlValue> params = {match, ws};
    // One placeholder per id, three ids giving "?, ?, ?"; the ids themselves are bound and do not
    // enter the SQL text.
    for (size_t i = 0; i < context_ids.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(context_ids[i]);
    }
    // bm25 gives better matches smaller numbers, so ascending order puts the best first.
    sql += ") ORDER BY bm25(context_chunks) LIMIT ?";
    params.emplace_back(static_cast<int64_t>(top_k));
    for (const auto& r : app.store.query(sql, params))
        out.push_back({{"display_name", r.text("display_name")}, {"text", r.text("text")}});
    return out;
}

}  // namespace wyk::backend
