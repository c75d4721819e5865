#pragma once
// Short-lived tokens for addresses the web view loads by itself (images, frames, downloads), which cannot
// carry the token header. A link token is good for GET of exactly one address (its path and its query
// parameters other than `token`) until it expires; it is derived from the backend token, so it holds no
// state and dies with a new backend token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

inline constexpr int64_t kLinkTokenSeconds = 300;

// The token for an address ("/path?query"), valid until `expires_at` (Unix seconds).
std::string issue_link_token(std::string_view backend_token, std::string_view address, int64_t expires_at);
// Whether `given` is a link token for this GET request that has not expired at `now`.
bool link_token_valid(const Request& req, std::string_view given, std::string_view backend_token, int64_t now);
// The address as the token covers it: the decoded path, then the decoded query parameters but `token`, sorted.
std::string link_token_scope(const std::string& path, const std::map<std::string, std::string>& query);

}  // namespace wyk::backend
