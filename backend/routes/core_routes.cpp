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

void register_test_routes(App& app) {
  // Registers a running item as if the stand-in ran it; a "script" item is removed by /api/scripts/kill.
  app.router.post("/api/test/running", [&app](const Request& req) {
    Fields body = req.fields();
    RunningItem item{body.required_text("id"), body.text("title").value_or(""), body.text("kind").value_or(""),
                     body.text("phase").value_or("")};
    app.running.put(item);
    return Response::json_body({{"id", item.id}, {"title", item.title}, {"kind", item.kind}, {"phase", item.phase}});
  });
  app.router.del("/api/test/running/{id}", [&app](const Request& req) {
    if (!app.running.remove(req.param("id"))) throw HttpError(404, "No running item " + req.param("id"));
    return Response::json_body({{"removed", req.param("id")}});
  });
}

}  // namespace wyk::backend
