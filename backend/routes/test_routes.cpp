// Test hooks of the core area (only with WYK_TEST_HOOKS=1): running items as if the stand-in ran them.
#include "routes/routes.h"

namespace wyk::backend {

void register_test_routes(App& app) {
    // Registers a running item as if the stand-in ran it; a "script" item is removed by /api/scripts/kill.
    app.router.post("/api/test/running", [&app](const Request& req) {
        Fields body = req.fields();
        RunningItem item{body.required_text("id"), body.text("title").value_or(""), body.text("kind").value_or(""),
                         body.text("phase").value_or("")};
        app.running.put(item);
        return Response::json_body(
            {{"id", item.id}, {"title", item.title}, {"kind", item.kind}, {"phase", item.phase}});
    });
    app.router.del("/api/test/running/{id}", [&app](const Request& req) {
        if (!app.running.remove(req.param("id"))) throw HttpError(404, "No running item " + req.param("id"));
        return Response::json_body({{"removed", req.param("id")}});
    });
}

}  // namespace wyk::backend
