/*
 * Opens the store when the App is built and takes every request through the access check before a
 * route handler runs. In handle() a refusal comes first, then the preflight answer, then the
 * router, and whichever response results gets the same headers at the end. open_websocket()
 * applies the same check to an upgrade and returns either a response or the socket's handler.
 */
#include "core/app.h"

#include <system_error>

#include "core/log.h"

namespace wyk::backend {

namespace {
std::filesystem::path store_file(const Config& config) {
    std::error_code ec;
    std::filesystem::create_directories(config.data_path, ec);
    if (ec) throw StoreError("cannot create the data folder " + config.data_path.string() + ": " + ec.message());
    return config.data_path / "wyk.db";
}

void refused(const Request& req, const Response& res) {
    log_warn("refused " + req.method + " " + req.path + ": " + std::to_string(res.status) + " " +
             json::parse(res.body, nullptr, false).value("detail", std::string()));
}
}  // namespace

// Members are initialised in declaration order, so config already holds cfg's contents when store
// and port_ read it; declaring config after them would break this.
App::App(Config cfg) : config(std::move(cfg)), store(store_file(config)), port_(config.port) {}

Response App::handle(Request& req) {
    auto pol = policy();
    Response res;
    if (auto refusal = check_access(req, pol, router.is_open(req))) {
        res = std::move(*refusal);
        refused(req, res);
    } else if (is_preflight(req)) {
        res = preflight_response(req);
    } else {
        res = router.handle(req);
        if (res.status >= 500) log_error(req.method + " " + req.path + " answered " + std::to_string(res.status));
    }
    add_cors_headers(req, pol, res);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    return res;
}

std::variant<Response, std::shared_ptr<WsHandler>> App::open_websocket(Request& req) {
    bool open_route = false;
    // The lookup comes first because the check needs open_route. The 404 for an unknown path waits
    // until after the check, so a refused client is not told whether the path exists.
    const WsOpen* open = router.find_websocket(req, &open_route);
    if (auto refusal = check_access(req, policy(), open_route)) {
        refused(req, *refusal);
        return std::move(*refusal);
    }
    if (!open) return Response::error(404, "Not Found");
    try {
        auto handler = (*open)(req);
        if (!handler) return Response::error(404, "Not Found");
        return handler;
    } catch (const HttpError& e) {
        Response res = Response::error(e.status, e.what());
        refused(req, res);
        return res;
    } catch (const std::exception& e) {
        log_error("WebSocket " + req.path + " failed to open: " + e.what());
        return Response::error(500, "Internal error");
    }
}

Request make_request(std::string method, std::string target, std::map<std::string, std::string> headers,
                     std::string body) {
    Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    split_target(req.target, req.path, req.segments, req.query);
    // Names that differ only in case share one entry: "Host" sorts before "host" in the map, so
    // the value of "host" is kept.
    for (auto& [name, value] : headers) req.headers[to_lower(name)] = std::move(value);
    req.body = std::move(body);
    return req;
}

}  // namespace wyk::backend
