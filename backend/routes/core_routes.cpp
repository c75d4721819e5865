/*
 * Answers three small requests: a fixed health reply, the state of what is running, and a kill
 * whose count is logged and returned. The handlers hold `app` by reference, so it must outlive
 * them.
 */
#include "core/log.h"
#include "routes/routes.h"

namespace wyk::backend {

void register_core_routes(App& app) {
    app.router.get("/health", [](const Request&) { return Response::json_body({{"status", "healthy"}}); });

    app.router.get("/api/status/running", [&app](const Request&) { return Response::json_body(app.running.status()); });

    app.router.post("/api/scripts/kill", [&app](const Request&) {
        size_t killed = app.running.kill_scripts();
        log_info("Stopped " + std::to_string(killed) + " running script(s)");
        return Response::json_body({{"status", "ok"}, {"killed", killed}});
    });
}

}  // namespace wyk::backend
