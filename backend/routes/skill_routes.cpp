// Learned skills of the active workspace at /api/skills/learned: list, create, change, delete. A skill the
// agent learns (the test hook) is announced on /ws as "skill_learned".
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/skills.h"

namespace wyk::backend {

using namespace skills;

void register_skill_routes(App& app) {
    // Newest first.
    app.router.get("/api/skills/learned",
                   [&app](const Request&) { return Response::json_body(list(app, cloud::current_workspace(app))); });

    app.router.post("/api/skills/learned", [&app](const Request& req) {
        Fields body = req.fields();
        std::string id = checked_id(body.raw());
        // Only creation insists on a title here; the PATCH route below has no such check, so a
        // change may leave it out.
        if (!body.has("title")) throw HttpError(422, "Missing field: title");
        SkillFields f = read_fields(body);
        return Response::json_body(skill_json(insert(app, cloud::current_workspace(app), id, f)), 201);
    });

    app.router.patch("/api/skills/learned/{skill_id}", [&app](const Request& req) {
        SkillFields f = read_fields(req.fields());
        return Response::json_body(skill_json(update(app, cloud::current_workspace(app), req.param("skill_id"), f)));
    });

    app.router.del("/api/skills/learned/{skill_id}", [&app](const Request& req) {
        // The number of deleted rows decides the answer: zero means this workspace has no such
        // skill, so a second delete of the same id gets 404.
        if (app.store.run("DELETE FROM learned_skills WHERE workspace = ? AND skill_id = ?",
                          {cloud::current_workspace(app), req.param("skill_id")}) == 0)
            throw HttpError(404, "Skill not found");
        return Response::json_body({{"deleted", req.param("skill_id")}});
    });

    // Routes registered below this return exist only with test hooks on; one that is always needed
    // belongs above it.
    if (!app.config.test_hooks) return;

    // The agent learning a skill during a chat: stored (optionally with a site icon and a use count) and
    // announced.
    app.router.post("/api/test/agent/skill", [&app](const Request& req) {
        json body = req.json_object();
        std::string id = checked_id(body);
        SkillFields f = read_fields(Fields(body));
        // Stays null when favicon_url is absent or null, so both cases reach insert alike.
        SqlValue favicon = nullptr;
        if (auto it = body.find("favicon_url"); it != body.end() && !it->is_null()) {
            std::string address = string_of(*it, "favicon_url", kMaxAddressBytes);
            if (!web_address(address)) throw HttpError(422, "Field must be a web address: favicon_url");
            favicon = address;
        }
        if (auto it = body.find("times_used"); it != body.end()) {
            // Accepts 0 or 3, but answers 422 to -1, 2.5, "3" and also to null, unlike favicon_url
            // above.
            if (!it->is_number_unsigned()) throw HttpError(422, "Field must be a count: times_used");
            // Joins the column values read_fields collected, so that the one insert below receives
            // them together.
            f.sets.emplace_back("times_used", int64_t(it->get<uint32_t>()));
        }
        if (auto it = body.find("created_at"); it != body.end())
            f.sets.emplace_back("created_at", string_of(*it, "created_at", 64));
        json skill = skill_json(insert(app, cloud::current_workspace(app), id, f, favicon));
        // Sent only once insert has returned, so a failed insert announces nothing. The values
        // come from the resulting skill's JSON, not from the request body.
        app.events.broadcast("skill_learned", {{"skill_id", skill["skill_id"]},
                                               {"title", skill["title"]},
                                               {"category", skill["category"]},
                                               {"tags", skill["tags"]}});
        return Response::json_body(skill, 201);
    });
}

}  // namespace wyk::backend
