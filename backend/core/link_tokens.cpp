/*
 * Issues and checks tokens of the form "lt1.", expiry, ".", hex MAC. Both sides rebuild the same
 * scope text from path and query and run it through mac_hex, so nothing is stored between issuing
 * and checking. A change to the scope, the message or the key derivation invalidates the tokens
 * already given out.
 */
#include "core/link_tokens.h"

#include <sodium.h>

#include "core/security.h"

namespace wyk::backend {

namespace {
constexpr std::string_view kPrefix = "lt1.";

std::string mac_hex(std::string_view backend_token, const std::string& scope, int64_t expires_at) {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char key[crypto_auth_hmacsha256_KEYBYTES];
    // The MAC key is a hash of the backend token keyed with a fixed 14-byte label, not the token
    // itself.
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(backend_token.data()),
                       backend_token.size(), reinterpret_cast<const unsigned char*>("wyk link token"), 14);
    std::string message = std::to_string(expires_at) + "\n" + scope;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key);
    char hex[sizeof mac * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}
}  // namespace

std::string link_token_scope(const std::string& path, const std::map<std::string, std::string>& query) {
    std::string scope = path;
    for (const auto& [k, v] : query) {
        // The token travels in the address it covers, so it cannot be part of its own MAC.
        if (k == "token") continue;
        scope += '\n' + k + '=' + v;
    }
    return scope;
}

std::string issue_link_token(std::string_view backend_token, std::string_view address, int64_t expires_at) {
    std::string path;
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
    split_target(address, path, segments, query);
    return std::string(kPrefix) + std::to_string(expires_at) + "." +
           mac_hex(backend_token, link_token_scope(path, query), expires_at);
}

bool link_token_valid(const Request& req, std::string_view given, std::string_view backend_token, int64_t now) {
    if (req.method != "GET" && req.method != "HEAD") return false;
    if (given.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string_view rest = given.substr(kPrefix.size());
    size_t dot = rest.find('.');
    // At most 12 digits, so the sum below cannot overflow int64_t.
    if (dot == std::string_view::npos || dot == 0 || dot > 12) return false;
    int64_t expires_at = 0;
    for (char c : rest.substr(0, dot)) {
        if (c < '0' || c > '9') return false;
        expires_at = expires_at * 10 + (c - '0');
    }
    // With now at 1000, expiries from 1000 to 1360 pass: the 300 seconds of life plus 60 of
    // leeway.
    if (expires_at < now || expires_at > now + kLinkTokenSeconds + 60) return false;
    std::string expected = mac_hex(backend_token, link_token_scope(req.path, req.query), expires_at);
    return constant_time_equal(rest.substr(dot + 1), expected);
}

}  // namespace wyk::backend
