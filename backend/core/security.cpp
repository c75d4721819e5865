/*
 * Decides whether a request may go on, and builds the CORS parts of the answers. check_access goes
 * from cheap header checks to the token: repeated headers, Host, Origin, then presents_token. An
 * empty policy token switches on development mode, which widens the accepted origins and skips the
 * token. The functions keep no state, so a verdict depends on the request, the policy and, for
 * link tokens, the clock.
 */
#include "core/security.h"

#include <cctype>
#include <ctime>

#include "core/link_tokens.h"

namespace wyk::backend {

// The volatile accumulator and noinline keep the optimizer from turning the loop into an early
// exit at the first differing byte.
__attribute__((noinline)) bool constant_time_equal(std::string_view given, std::string_view expected) {
    // A length mismatch sets diff from the start: given "abc" against expected "ab", the loop
    // finds two equal bytes and the result is still false.
    volatile unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff = diff | static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

// The port is required: with port 8000, "LOCALHOST:8000" passes and plain "localhost" does not.
bool host_allowed(std::string_view host, uint16_t port) {
    std::string h = to_lower(host);
    std::string suffix = ":" + std::to_string(port);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

static bool is_loopback_http_origin(std::string_view origin) {
    for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
        if (origin.substr(0, prefix.size()) != prefix) continue;
        std::string_view port = origin.substr(prefix.size());
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    return false;
}

bool origin_allowed(std::string_view origin, bool development) {
    if (origin == kAssetOrigin) return true;
    return development && is_loopback_http_origin(origin);
}

bool is_preflight(const Request& req) {
    return req.method == "OPTIONS" && req.has_header("origin") && req.has_header("access-control-request-method");
}

// Unlike origin_allowed, this accepts one exact port, in either mode. add_cors_headers does not
// consult it, as same-origin pages need no CORS headers.
static bool own_origin(std::string_view origin, uint16_t port) {
    for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")})
        if (origin.substr(0, prefix.size()) == prefix && origin.substr(prefix.size()) == std::to_string(port))
            return true;
    return false;
}

std::optional<Response> check_access(const Request& req, const SecurityPolicy& policy, bool open_route) {
    // With two copies of a checked header, the check and a later reader could each see another one.
    for (std::string_view name : {"host", "origin", "x-wyk-token", "authorization", "apikey",
                                  "access-control-request-method", "access-control-request-headers"})
        if (req.repeated_headers.count(std::string(name)))
            return Response::error(400, "Repeated header: " + std::string(name));
    if (!host_allowed(req.header("host"), policy.port)) return Response::error(400, "Invalid host header");
    bool development = policy.token.empty();
    if (req.has_header("origin")) {
        std::string origin = req.header("origin");
        if (!origin_allowed(origin, development) && !own_origin(origin, policy.port))
            return Response::error(403, "Origin not allowed", "origin_not_allowed");
    }
    // Placed after the Host and Origin checks, so preflights and open routes still have to pass
    // those.
    if (is_preflight(req) || development || open_route) return std::nullopt;
    if (!presents_token(req, policy)) return Response::error(401, "Invalid or missing backend token", "invalid_token");
    return std::nullopt;
}

bool presents_token(const Request& req, const SecurityPolicy& policy) {
    if (policy.token.empty()) return true;
    // Repeated here because the server also calls this on the bare request head, before
    // check_access runs.
    if (req.repeated_headers.count("x-wyk-token")) return false;
    // A header, even a wrong one, hides the query token and rules out a link token.
    std::string given = req.has_header(kTokenHeader) ? req.header(kTokenHeader) : req.query_param("token");
    bool link = !req.has_header(kTokenHeader) && link_token_valid(req, given, policy.token, std::time(nullptr));
    return link || constant_time_equal(given, policy.token);
}

Response preflight_response(const Request& req) {
    Response res = Response::no_content();
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    std::string asked = req.header("access-control-request-headers");
    res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Content-Type, X-WYK-Token" : asked);
    res.set_header("Access-Control-Max-Age", "600");
    return res;
}

void add_cors_headers(const Request& req, const SecurityPolicy& policy, Response& res) {
    std::string origin = req.header("origin");
    if (origin.empty() || !origin_allowed(origin, policy.token.empty())) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    // The answer differs by origin, so caches must not reuse it for another.
    res.set_header("Vary", "Origin");
}

}  // namespace wyk::backend
