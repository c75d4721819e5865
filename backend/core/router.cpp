/*
 * Matches requests against registered patterns and runs the handler of the most specific one.
 * Patterns are split once, at registration, into segments with a kind each. is_open, is_blocking
 * and handle all choose through find, so their answers concern the same route. Registration takes
 * no lock, so routes and the signed-in check must be in place before other threads start asking.
 */
#include "core/router.h"

#include <exception>

#include "core/language.h"
#include "core/log.h"

namespace wyk::backend {

std::vector<std::string> Router::split(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        // Empty pieces are dropped: "/a//b/" gives "a" and "b".
        if (slash > pos) out.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

Router::Route Router::make_route(std::string method, const std::string& pattern) {
    Route route;
    route.method = std::move(method);
    route.segments = split(pattern);
    for (size_t i = 0; i < route.segments.size(); ++i) {
        std::string& p = route.segments[i];
        bool capture = p.size() > 2 && p.front() == '{' && p.back() == '}';
        bool rest =
            capture && p.size() > 5 && p.compare(p.size() - 4, 4, "...}") == 0 && i + 1 == route.segments.size();
        // "{path...}" has 9 characters, so 9 - 5 = 4 keep "path"; "{id}" has 4, so 4 - 2 = 2 keep
        // "id". Before the last segment, "{name...}" is a plain capture whose name keeps the dots.
        if (capture) p = p.substr(1, p.size() - (rest ? 5 : 2));
        route.kinds.push_back(rest ? Rest : capture ? Capture : Literal);
    }
    return route;
}

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
    Route route = make_route(std::move(method), pattern);
    route.handler = std::move(handler);
    route.options = options;
    routes_.push_back(std::move(route));
}

void Router::websocket(std::string pattern, WsOpen open, Access access) {
    Route route = make_route("GET", pattern);
    route.ws_open = std::move(open);
    route.options.access = access;
    ws_routes_.push_back(std::move(route));
}

bool Router::match(const Route& route, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>& params) {
    // Callers reuse one map across routes, and a failed match can leave captures behind.
    params.clear();
    const auto& pat = route.segments;
    for (size_t i = 0; i < pat.size(); ++i) {
        if (route.kinds[i] == Rest) {
            // A rest capture needs at least one segment: "/files/{p...}" does not match "/files".
            if (i >= segments.size()) return false;
            std::string rest;
            for (size_t j = i; j < segments.size(); ++j) rest += (j > i ? "/" : "") + segments[j];
            params[pat[i]] = rest;
            return true;
        }
        if (i >= segments.size()) return false;
        if (route.kinds[i] == Capture) {
            params[pat[i]] = segments[i];
        } else if (pat[i] != segments[i]) {
            return false;
        }
    }
    // The loop covers only the pattern's segments, so a longer request path is refused here.
    return pat.size() == segments.size();
}

const Router::Route* Router::find(const Request& req, bool& path_known,
                                  std::map<std::string, std::string>& best_params) const {
    const auto& segments = req.segments;
    path_known = false;
    const Route* best = nullptr;
    std::map<std::string, std::string> params;
    for (const auto& route : routes_) {
        if (!match(route, segments, params)) continue;
        // Set before the method is compared, so handle can tell 405 from 404.
        path_known = true;
        if (route.method != req.method) continue;
        // Vectors compare from the left, so the first differing segment decides: "/a/b" with {2,
        // 2} beats "/a/{x}" with {2, 1}. On a tie the route added first stays.
        if (!best || route.kinds > best->kinds) {
            best = &route;
            best_params = params;
        }
    }
    return best;
}

bool Router::is_open(const Request& req) const {
    bool path_known;
    std::map<std::string, std::string> params;
    const Route* route = find(req, path_known, params);
    return route && route->options.access == Access::Open;
}

bool Router::is_blocking(const Request& req) const {
    bool path_known;
    std::map<std::string, std::string> params;
    const Route* route = find(req, path_known, params);
    return route && route->options.work == Work::Blocking;
}

Response Router::handle(Request& req) const {
    bool path_known;
    std::map<std::string, std::string> params;
    const Route* best = find(req, path_known, params);
    if (!best)
        return path_known ? Response::error(405, localized(req, "Method Not Allowed"))
                          : Response::error(404, localized(req, "Not Found"));
    req.params = std::move(params);
    // The signed-in check runs inside the try too, so its refusal becomes an answer like a
    // handler's.
    try {
        if (best->options.access == Access::SignedIn) {
            // With no check installed, these routes refuse everyone.
            if (!signed_in_check_) throw HttpError(401, "Not signed in", std::string(kSessionExpired));
            req.user_id = signed_in_check_(req);
        }
        return best->handler(req);
    } catch (const HttpError& e) {
        return Response::error(e.status, localized(req, e.what()), e.code);
    } catch (const std::exception& e) {
        // The exception's text goes to the log only; the client gets a general message.
        log_error("Handler " + req.method + " " + req.path + " failed: " + e.what());
        return Response::error(500, localized(req, "Internal error"));
    }
}

const WsOpen* Router::find_websocket(Request& req, bool* open) const {
    std::map<std::string, std::string> params;
    // Unlike find, this takes the first match in order of registration, whatever its specificity.
    for (const auto& route : ws_routes_) {
        if (match(route, req.segments, params)) {
            req.params = params;
            if (open) *open = route.options.access == Access::Open;
            // The pointer leads into ws_routes_, so a later websocket() call may leave it
            // dangling.
            return &route.ws_open;
        }
    }
    return nullptr;
}

}  // namespace wyk::backend
