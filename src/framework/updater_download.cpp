// The updater: the address rule and the HTTP client that fetches manifest and package.
#include "updater.h"
#include "updater_internal.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>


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
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<ParsedUrl> out;
    char *scheme = nullptr, *host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        out = ParsedUrl{scheme, host};
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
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

namespace {

struct CurlTransfer {
    CURL* curl = nullptr;
    size_t max = 0;
    size_t received = 0;
    bool started = false;
    bool too_large = false;
    const std::function<void(std::optional<uint64_t>)>* on_start = nullptr;
    const std::function<void(const char*, size_t)>* on_chunk = nullptr;

    bool ok_status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code >= 200 && code < 300;
    }
    void start() {
        if (started) return;
        started = true;
        curl_off_t len = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        (*on_start)(len >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(len)) : std::nullopt);
    }
    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<CurlTransfer*>(user);
        size_t bytes = size * n;
        if (!t->ok_status()) return bytes;  // an error page: read and dropped
        t->start();
        if (t->received + bytes > t->max) {
            t->too_large = true;
            return 0;
        }
        t->received += bytes;
        (*t->on_chunk)(data, bytes);
        return bytes;
    }
};

}  // namespace

HttpGet curl_http(std::string user_agent) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpGet http;
    http.get = [user_agent](const std::string& url, size_t max_bytes, const std::function<void(std::optional<uint64_t>)>& on_start,
                  const std::function<void(const char*, size_t)>& on_chunk) -> std::variant<long, std::string> {
        if (!updater_url_allowed(url)) return "refusing " + url + ": updates are only fetched over https";
        CURL* curl = curl_easy_init();
        if (!curl) return "cannot start an HTTP request";
        CurlTransfer t;
        t.curl = curl;
        t.max = max_bytes;
        t.on_start = &on_start;
        t.on_chunk = &on_chunk;
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        CURLcode rc = curl_easy_perform(curl);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_cleanup(curl);
        if (t.too_large) return url + " answered more than " + std::to_string(max_bytes) + " bytes";
        if (rc != CURLE_OK) return "cannot fetch " + url + ": " + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
        if (code < 200 || code >= 300) return url + " answered HTTP " + std::to_string(code);
        if (!t.started) on_start(0);
        return code;
    };
    return http;
}

}  // namespace wyk::fw
