#include "routes/routes.h"

namespace wyk::backend {

void register_conversation_routes(App& app) {
  app.router.get("/conversations", [](const Request&) { return Response::json_body(json::array()); });
}

}  // namespace wyk::backend
