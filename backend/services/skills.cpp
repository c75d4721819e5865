/*
 * Keeps a workspace's learned skills in the learned_skills table, turning request bodies into
 * checked column values and rows into JSON. A write takes two steps: read_fields checks the
 * members of a body and collects pairs of column and value, then insert or update writes those
 * pairs inside one transaction and gives back the row as stored. Bad field values end in HttpError
 * 422 before the table is touched; a taken id gives 409 on insert, an absent one 404 on update. An
 * id is looked up only within its own workspace.
 */
#include "services/skills.h"

#include <algorithm>
#include <regex>

#include "core/text.h"
#include "core/time.h"

namespace wyk::backend::skills {

namespace {

constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxMarkdownBytes = 100 * 1024;
constexpr size_t kMaxTags = 50;
constexpr size_t kMaxTagBytes = 100;
constexpr size_t kMaxCategoryBytes = 50;
constexpr size_t kMaxEmojiBytes = 32;

bool valid_skill_id(const std::string& id) {
    // Compiled once, on the first call. regex_match needs the whole text to fit, so "my-skill_2"
    // passes while "", "My" and "a b" do not.
    static const std::regex pattern("[a-z0-9_-]{1,100}");
    return std::regex_match(id, pattern);
}

std::string title_of(const json& v) {
    std::string title = trim(string_of(v, "title", kMaxTitleBytes));
    if (title.empty()) throw HttpError(422, "Missing field: title");
    if (!plain_text(title)) throw HttpError(422, "Title holds characters that are not allowed");
    return title;
}

std::string markdown_of(const json& v, const char* key) {
    return string_of(v, key, kMaxMarkdownBytes);
}

// Tags: each a trimmed, non-empty plain text; a repeated tag is kept once. Stored as a JSON list.
std::string tags_of(const std::vector<std::string>& given) {
    if (given.size() > kMaxTags) throw HttpError(422, "Too many tags (at most 50)");
    json out = json::array();
    for (const auto& t : given) {
        std::string tag = trim(t);
        if (tag.empty() || tag.size() > kMaxTagBytes || !plain_text(tag))
            throw HttpError(422, "A tag is empty, too long or holds characters that are not allowed");
        // Compared after trimming and byte for byte: " a", "a" and "A" are kept as "a" and "A", in
        // the order they first appear.
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
    return out.dump();
}

std::string category_of(const json& v) {
    std::string category = trim(string_of(v, "category", kMaxCategoryBytes));
    if (category.empty() || !plain_text(category)) throw HttpError(422, "Field must be a category name: category");
    return category;
}

// An emoji (a short plain text), or the address of an image; empty or null clears it.
SqlValue icon_of(const json& v) {
    if (v.is_null()) return nullptr;
    // Read with the larger address limit because the kind of value is not known yet; the 32-byte
    // emoji limit is applied below.
    std::string icon = trim(string_of(v, "icon", kMaxAddressBytes));
    if (icon.empty()) return nullptr;
    // Text beginning with "http" is judged as an address only, so "httpx" is refused rather than
    // kept as a short text.
    if (icon.rfind("http", 0) == 0) {
        if (!web_address(icon)) throw HttpError(422, "Field must be an emoji or an image address: icon");
    } else if (icon.size() > kMaxEmojiBytes || !plain_text(icon)) {
        throw HttpError(422, "Field must be an emoji or an image address: icon");
    }
    return icon;
}

}  // namespace

json skill_json(const Row& r) {
    json tags = json::array();
    // Text that does not parse, or parses to something other than a list, shows as no tags instead
    // of failing the whole answer.
    if (auto parsed = parse_json(r.text("tags")); parsed && parsed->is_array()) tags = *parsed;
    return {{"skill_id", r.text("skill_id")},
            {"title", r.text("title")},
            {"problem", r.text("problem")},
            {"solution", r.text("solution")},
            {"tags", tags},
            {"category", r.text("category")},
            {"icon", r.text_or_null("icon")},
            {"favicon_url", r.text_or_null("favicon_url")},
            {"times_used", r.integer("times_used")},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text("updated_at")}};
}

std::optional<Row> find(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM learned_skills WHERE workspace = ? AND skill_id = ?", {ws, id});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

std::string string_of(const json& v, const char* key, size_t max_bytes) {
    if (!v.is_string()) throw HttpError(422, std::string("Field must be a string: ") + key);
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > max_bytes) throw HttpError(422, std::string("Field is too long: ") + key);
    return s;
}

bool web_address(const std::string& s) {
    return (s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0) && s.size() <= kMaxAddressBytes &&
           s.find_first_of(" \t\r\n\"'<>\\") == std::string::npos && plain_text(s);
}

// The members a create or change may carry, checked before anything is written.
SkillFields read_fields(const Fields& fields) {
    SkillFields f;
    const json& body = fields.raw();
    // A null pointer means the member is absent, which is not the same as a member present with
    // JSON null.
    auto member = [&](const char* key) -> const json* {
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    // JSON null differs by field: title_of refuses it, for problem, solution and category it is
    // skipped like an absent member, and for icon it is stored to clear the old one.
    if (auto v = member("title")) f.sets.emplace_back("title", title_of(*v));
    if (auto v = member("problem"); v && !v->is_null()) f.sets.emplace_back("problem", markdown_of(*v, "problem"));
    if (auto v = member("solution"); v && !v->is_null())
        f.sets.emplace_back("solution", markdown_of(*v, "solution"));
    // Each tag's length is checked once trimmed.
    if (auto tags = fields.text_list("tags", std::string::npos)) f.sets.emplace_back("tags", tags_of(*tags));
    if (auto v = member("category"); v && !v->is_null()) f.sets.emplace_back("category", category_of(*v));
    if (auto v = member("icon")) f.sets.emplace_back("icon", icon_of(*v));
    return f;
}

// Inserts a new skill (409 when the id is taken) with the given fields over the defaults.
Row insert(App& app, const std::string& ws, const std::string& id, const SkillFields& f,
           const SqlValue& favicon) {
    return app.store.transaction([&] {
        if (find(app, ws, id)) throw HttpError(409, "A skill with this ID already exists");
        std::string now = iso_now();
        // The row starts from defaults, an empty title included, and the given fields are then
        // written over it. A missing title is not refused here, so a caller that needs one must
        // check for it.
        app.store.run(
            "INSERT INTO learned_skills (workspace, skill_id, title, problem, solution, tags, category, icon,"
            " favicon_url, times_used, created_at, updated_at) VALUES (?, ?, '', '', '', '[]', 'other', NULL, ?, 0, ?, ?)",
            {ws, id, favicon, now, now});
        // A column name cannot be a bound parameter, so it is joined into the SQL. It must stay
        // one of the fixed literals that read_fields supplies, never text from a request; the
        // values are bound.
        for (const auto& [column, value] : f.sets)
            app.store.run(std::string("UPDATE learned_skills SET ") + column + " = ? WHERE workspace = ? AND skill_id = ?",
                          {value, ws, id});
        return *find(app, ws, id);
    });
}

std::string checked_id(const json& body) {
    auto it = body.find("skill_id");
    if (it == body.end() || !it->is_string()) throw HttpError(422, "Missing field: skill_id");
    std::string id = trim(it->get<std::string>());
    if (!valid_skill_id(id))
        throw HttpError(422, "A skill ID is 1 to 100 lowercase letters, digits, underscores and hyphens");
    return id;
}

json list(App& app, const std::string& ws) {
    // The higher rowid comes first among rows with the same created_at, which keeps the order
    // stable.
    auto rows = app.store.query("SELECT * FROM learned_skills WHERE workspace = ? ORDER BY created_at DESC, rowid DESC",
                                {ws});
    json out = json::array();
    for (const auto& r : rows) out.push_back(skill_json(r));
    return out;
}

Row update(App& app, const std::string& ws, const std::string& id, SkillFields f) {
    return app.store.transaction([&] {
        if (!find(app, ws, id)) throw HttpError(404, "Skill not found");
        // f is taken by value, so this addition does not reach the caller's fields. The time moves
        // even when no other field is given.
        f.sets.emplace_back("updated_at", iso_now());
        for (const auto& [column, value] : f.sets)
            app.store.run(std::string("UPDATE learned_skills SET ") + column + " = ? WHERE workspace = ? AND skill_id = ?",
                          {value, ws, id});
        return *find(app, ws, id);
    });
}

}  // namespace wyk::backend::skills
