// The maker's cloud account, as the stand-in plays it.
#include "routes/routes.h"

namespace wyk::backend {

void register_account_routes(App& app) {
  // No cloud session is held yet, so there is nothing to refresh.
  app.router.post("/api/orvik/force-refresh",
                  [](const Request&) { return Response::json_body({{"oauth", false}, {"supabase", false}}); });
}

}  // namespace wyk::backend
