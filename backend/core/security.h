#pragma once
// The checks every request and every WebSocket upgrade goes through, and the CORS answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

inline constexpr std::string_view kAssetOrigin = "wykapp://localhost";
inline constexpr std::string_view kTokenHeader = "X-WYK-Token";

struct SecurityPolicy {
    std::string token;  // empty: development mode
    uint16_t port = 0;  // the port the Host header must name
};

// Equal texts, in a time that depends only on the length of `expected`.
bool constant_time_equal(std::string_view given, std::string_view expected);

bool host_allowed(std::string_view host, uint16_t port);
// The asset origin; in development mode also http://127.0.0.1:<any> and http://localhost:<any>.
bool origin_allowed(std::string_view origin, bool development);

bool is_preflight(const Request& req);

// Whether the request carries the backend token (header, query or a valid link token); always in development
// mode.
bool presents_token(const Request& req, const SecurityPolicy& policy);

// Host, Origin and token checks. Answers the refusal, or nothing when the request may go on.
// Preflights and open routes are not token-checked (browsers never send custom headers on preflights).
// The backend's own origin (pages it serves itself) is always allowed.
std::optional<Response> check_access(const Request& req, const SecurityPolicy& policy, bool open_route = false);

// The answer to an allowed preflight.
Response preflight_response(const Request& req);
// Adds the CORS headers for an allowed Origin to any answer.
void add_cors_headers(const Request& req, const SecurityPolicy& policy, Response& res);

}  // namespace wyk::backend
