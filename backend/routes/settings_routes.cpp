/*
 * Serves the settings view and applies patches to it; settings_updated goes out without the new
 * values, after patch_settings has returned.
 */
#include "routes/routes.h"
#include "services/settings.h"

namespace wyk::backend {

void register_settings_routes(App& app) {
    app.router.get("/settings", [&app](const Request&) { return Response::json_body(settings_view(app)); });
    app.router.patch("/settings", [&app](const Request& req) {
        json merged = patch_settings(app, req.json_body());
        app.events.broadcast("settings_updated");
        return Response::json_body(merged);
    });
}

}  // namespace wyk::backend
