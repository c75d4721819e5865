// The updater: the address rule and the fetching of manifest and package over the shared HTTP client.
#include "updater.h"
#include "updater_internal.h"

#include "platform/curl_api.h"
#include "platform/http_client.h"

#include <cctype>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace updater_detail;

namespace {

// The URL as curl reads it, or nothing when it does not parse.
struct ParsedUrl {
    std::string scheme, host;
};

std::optional<ParsedUrl> parse_url(const std::string& url) {
    const platform::CurlApi* api = platform::curl_api();
    CURLU* u = api ? api->url() : nullptr;
    if (!u) return std::nullopt;
    std::optional<ParsedUrl> out;
    char *scheme = nullptr, *host = nullptr;
    if (api->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        api->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        api->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        out = ParsedUrl{scheme, host};
    api->free(scheme);
    api->free(host);
    api->url_cleanup(u);
    if (out)
        for (auto* part : {&out->scheme, &out->host})
            for (char& c : *part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool updater_url_allowed(const std::string& url) {
    // Judged on the host curl will connect to, so user info ("http://127.0.0.1:80@host/") cannot pass.
    auto u = parse_url(url);
    if (!u) return false;
    if (u->scheme == "https") return true;
    return u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]");
}

HttpGet curl_http(std::string user_agent) {
    HttpGet http;
    http.get = [user_agent](
                   const std::string& url, size_t max_bytes,
                   const std::function<void(std::optional<uint64_t>)>& on_start,
                   const std::function<void(const char*, size_t)>& on_chunk) -> std::variant<long, std::string> {
        // The address rule reads URLs with libcurl: without it, say so rather than refuse the address.
        if (std::string why; !platform::curl_api(&why)) return "cannot fetch " + url + ": " + why;
        if (!updater_url_allowed(url)) return "refusing " + url + ": updates are only fetched over https";
        platform::HttpRequest req;
        req.url = url;
        req.protocols = "http,https";
        req.redirect_protocols = "https";
        req.max_redirects = 5;
        req.connect_timeout_ms = 30000;
        req.stall_seconds = 60;
        req.accept_encoding = true;
        req.user_agent = user_agent;
        req.max_bytes = max_bytes;
        req.on_start = on_start;
        req.on_chunk = on_chunk;
        auto a = platform::http_request(req);
        if (a.too_large) return url + " answered more than " + std::to_string(max_bytes) + " bytes";
        if (a.error) return "cannot fetch " + url + ": " + *a.error;
        long code = a.status;
        if (code < 200 || code >= 300) return url + " answered HTTP " + std::to_string(code);
        if (!a.started) on_start(0);
        return code;
    };
    return http;
}

}  // namespace wyk::fw
