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

namespace {
std::string text_field(const json& body, const char* key, bool required) {
  if (!body.contains(key) || body[key].is_null()) {
    if (required) throw HttpError(422, std::string("Missing field: ") + key);
    return "";
  }
  if (!body[key].is_string()) throw HttpError(422, std::string("Field must be a string: ") + key);
  return body[key].get<std::string>();
}
}  // namespace

void register_test_routes(App& app) {
  // Registers a running item as if the stand-in ran it; a "script" item is removed by /api/scripts/kill.
  app.router.post("/api/test/running", [&app](const Request& req) {
    json body = req.json_object();
    RunningItem item{text_field(body, "id", true), text_field(body, "title", false), text_field(body, "kind", false),
                     text_field(body, "phase", false)};
    if (item.id.empty()) throw HttpError(422, "Missing field: id");
    app.running.put(item);
    return Response::json_body({{"id", item.id}, {"title", item.title}, {"kind", item.kind}, {"phase", item.phase}});
  });
  app.router.del("/api/test/running/{id}", [&app](const Request& req) {
    if (!app.running.remove(req.param("id"))) throw HttpError(404, "No running item " + req.param("id"));
    return Response::json_body({{"removed", req.param("id")}});
  });
}

}  // namespace wyk::backend
