/*
 * Checks and stores two kinds of per-workspace records: one text per category in memory_texts, and
 * keyed items in worker_memory. The checkers return the accepted value or throw a 422; the storage
 * functions do not call them, so checking is up to the caller. Both writers go through the same
 * order of upsert, broadcast and re-read, so the JSON they return comes from the table and not
 * from the arguments.
 */
#include "services/memory.h"

#include "core/text.h"
#include "core/time.h"

namespace wyk::backend::memory {

namespace {

// Limits count bytes, not characters: a category of 34 three-byte characters is 102 bytes long and
// is refused.
constexpr size_t kMaxCategoryBytes = 100;
constexpr size_t kMaxKeyBytes = 200;
constexpr size_t kMaxValueBytes = 100 * 1024;

}  // namespace

std::string checked_category(const std::string& category) {
    if (category.empty()) throw HttpError(422, "Missing category");
    if (category.size() > kMaxCategoryBytes) throw HttpError(422, "Category is too long (at most 100 bytes)");
    if (!plain_text(category)) throw HttpError(422, "Category holds characters that are not allowed");
    return category;
}

// Length is measured after trimming, so blanks around a key do not count towards the limit.
std::string checked_key(const json& v) {
    if (!v.is_string()) throw HttpError(422, "Field must be a string: key");
    std::string key = trim(v.get<std::string>());
    if (key.empty()) throw HttpError(422, "Missing field: key");
    if (key.size() > kMaxKeyBytes) throw HttpError(422, "Field is too long: key");
    if (!plain_text(key)) throw HttpError(422, "Key holds characters that are not allowed");
    return key;
}

std::string checked_value(const json& v) {
    if (!v.is_string()) throw HttpError(422, "Field must be a string: value");
    // Only the blank test uses a trimmed copy; the value itself is returned as sent, with its
    // outer whitespace.
    const auto& value = v.get_ref<const std::string&>();
    if (trim(value).empty()) throw HttpError(422, "Missing field: value");
    if (value.size() > kMaxValueBytes) throw HttpError(422, "Field is too long: value");
    return value;
}

void announce(App& app, const std::string& category) {
    app.events.broadcast("memory_updated", {{"category", category}});
}

json read_text(App& app, const std::string& ws, const std::string& category) {
    auto rows = app.store.query("SELECT content, updated_at FROM memory_texts WHERE workspace = ? AND category = ?",
                                {ws, category});
    // The null updated_at tells a category that was never written from one whose stored text is
    // empty.
    if (rows.empty()) return {{"category", category}, {"content", ""}, {"updated_at", nullptr}};
    return {{"category", category}, {"content", rows[0].text("content")}, {"updated_at", rows[0].text("updated_at")}};
}

json write_text(App& app, const std::string& ws, const std::string& category, const std::string& content) {
    // The conflict clause needs a unique index on (workspace, category).
    app.store.run(
        "INSERT INTO memory_texts (workspace, category, content, updated_at) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (workspace, category) DO UPDATE SET content = excluded.content, updated_at = excluded.updated_at",
        {ws, category, content, iso_now()});
    // Announced after the write, so a client that reads on the event finds the new text.
    announce(app, category);
    return read_text(app, ws, category);
}

json item_json(const Row& r) {
    json document_id = nullptr;
    // The column holds JSON text: 12 gives a number and "a" in quotes a string; whatever else it
    // parses to, or a failed parse, stays null.
    if (auto parsed = parse_json(r.text("document_id")); parsed && (parsed->is_string() || parsed->is_number()))
        document_id = *parsed;
    return {{"id", r.integer("id")},
            {"key", r.text("key")},
            {"value", r.text("value")},
            {"category", r.text("category")},
            {"document_id", document_id},
            {"document_name", r.text_or_null("document_name")},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text("updated_at")}};
}

std::optional<Row> find_item(App& app, const std::string& ws, const std::string& category, int64_t id) {
    // Workspace and category are matched as well, so an id from another workspace finds nothing.
    auto rows = app.store.query("SELECT * FROM worker_memory WHERE workspace = ? AND category = ? AND id = ?",
                                {ws, category, id});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

json put_item(App& app, const std::string& ws, const std::string& category, const std::string& key,
              const std::string& value) {
    // One timestamp serves both columns of a new item; a replaced item keeps its id and
    // created_at.
    std::string now = iso_now();
    app.store.run(
        "INSERT INTO worker_memory (workspace, category, key, value, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (workspace, category, key)"
        " DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        {ws, category, key, value, now, now});
    announce(app, category);
    return item_json(app.store.query("SELECT * FROM worker_memory WHERE workspace = ? AND category = ? AND key = ?",
                                     {ws, category, key})[0]);
}

}  // namespace wyk::backend::memory
