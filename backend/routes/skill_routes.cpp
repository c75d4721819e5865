// Learned skills of the active workspace at /api/skills/learned: list, create, change, delete. A skill the
// agent learns (the test hook) is announced on /ws as "skill_learned".
#include <algorithm>
#include <regex>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxMarkdownBytes = 100 * 1024;
constexpr size_t kMaxTags = 50;
constexpr size_t kMaxTagBytes = 100;
constexpr size_t kMaxCategoryBytes = 50;
constexpr size_t kMaxEmojiBytes = 32;
constexpr size_t kMaxAddressBytes = 2048;

bool valid_skill_id(const std::string& id) {
    static const std::regex pattern("[a-z0-9_-]{1,100}");
    return std::regex_match(id, pattern);
}

json skill_json(const Row& r) {
    json tags = json::array();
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
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
    return out.dump();
}

std::string category_of(const json& v) {
    std::string category = trim(string_of(v, "category", kMaxCategoryBytes));
    if (category.empty() || !plain_text(category)) throw HttpError(422, "Field must be a category name: category");
    return category;
}

bool web_address(const std::string& s) {
    return (s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0) && s.size() <= kMaxAddressBytes &&
           s.find_first_of(" \t\r\n\"'<>\\") == std::string::npos && plain_text(s);
}

// An emoji (a short plain text), or the address of an image; empty or null clears it.
SqlValue icon_of(const json& v) {
    if (v.is_null()) return nullptr;
    std::string icon = trim(string_of(v, "icon", kMaxAddressBytes));
    if (icon.empty()) return nullptr;
    if (icon.rfind("http", 0) == 0) {
        if (!web_address(icon)) throw HttpError(422, "Field must be an emoji or an image address: icon");
    } else if (icon.size() > kMaxEmojiBytes || !plain_text(icon)) {
        throw HttpError(422, "Field must be an emoji or an image address: icon");
    }
    return icon;
}

struct SkillFields {
    std::vector<std::pair<const char*, SqlValue>> sets;
};

// The members a create or change may carry, checked before anything is written.
SkillFields read_fields(const Fields& fields) {
    SkillFields f;
    const json& body = fields.raw();
    auto member = [&](const char* key) -> const json* {
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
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
           const SqlValue& favicon = nullptr) {
    return app.store.transaction([&] {
        if (find(app, ws, id)) throw HttpError(409, "A skill with this ID already exists");
        std::string now = iso_now();
        app.store.run(
            "INSERT INTO learned_skills (workspace, skill_id, title, problem, solution, tags, category, icon,"
            " favicon_url, times_used, created_at, updated_at) VALUES (?, ?, '', '', '', '[]', 'other', NULL, ?, 0, ?, ?)",
            {ws, id, favicon, now, now});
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

}  // namespace

void register_skill_routes(App& app) {
    // Newest first.
    app.router.get("/api/skills/learned", [&app](const Request&) {
        auto rows = app.store.query("SELECT * FROM learned_skills WHERE workspace = ? ORDER BY created_at DESC, rowid DESC",
                                    {cloud::current_workspace(app)});
        json list = json::array();
        for (const auto& r : rows) list.push_back(skill_json(r));
        return Response::json_body(list);
    });

    app.router.post("/api/skills/learned", [&app](const Request& req) {
        Fields body = req.fields();
        std::string id = checked_id(body.raw());
        if (!body.has("title")) throw HttpError(422, "Missing field: title");
        SkillFields f = read_fields(body);
        return Response::json_body(skill_json(insert(app, cloud::current_workspace(app), id, f)), 201);
    });

    app.router.patch("/api/skills/learned/{skill_id}", [&app](const Request& req) {
        SkillFields f = read_fields(req.fields());
        std::string ws = cloud::current_workspace(app), id = req.param("skill_id");
        auto row = app.store.transaction([&] {
            if (!find(app, ws, id)) throw HttpError(404, "Skill not found");
            f.sets.emplace_back("updated_at", iso_now());
            for (const auto& [column, value] : f.sets)
                app.store.run(
                    std::string("UPDATE learned_skills SET ") + column + " = ? WHERE workspace = ? AND skill_id = ?",
                    {value, ws, id});
            return *find(app, ws, id);
        });
        return Response::json_body(skill_json(row));
    });

    app.router.del("/api/skills/learned/{skill_id}", [&app](const Request& req) {
        if (app.store.run("DELETE FROM learned_skills WHERE workspace = ? AND skill_id = ?",
                          {cloud::current_workspace(app), req.param("skill_id")}) == 0)
            throw HttpError(404, "Skill not found");
        return Response::json_body({{"deleted", req.param("skill_id")}});
    });

    if (!app.config.test_hooks) return;

    // The agent learning a skill during a chat: stored (optionally with a site icon and a use count) and
    // announced.
    app.router.post("/api/test/agent/skill", [&app](const Request& req) {
        json body = req.json_object();
        std::string id = checked_id(body);
        SkillFields f = read_fields(Fields(body));
        SqlValue favicon = nullptr;
        if (auto it = body.find("favicon_url"); it != body.end() && !it->is_null()) {
            std::string address = string_of(*it, "favicon_url", kMaxAddressBytes);
            if (!web_address(address)) throw HttpError(422, "Field must be a web address: favicon_url");
            favicon = address;
        }
        if (auto it = body.find("times_used"); it != body.end()) {
            if (!it->is_number_unsigned()) throw HttpError(422, "Field must be a count: times_used");
            f.sets.emplace_back("times_used", int64_t(it->get<uint32_t>()));
        }
        if (auto it = body.find("created_at"); it != body.end())
            f.sets.emplace_back("created_at", string_of(*it, "created_at", 64));
        json skill = skill_json(insert(app, cloud::current_workspace(app), id, f, favicon));
        app.events.broadcast("skill_learned", {{"skill_id", skill["skill_id"]},
                                               {"title", skill["title"]},
                                               {"category", skill["category"]},
                                               {"tags", skill["tags"]}});
        return Response::json_body(skill, 201);
    });
}

}  // namespace wyk::backend
