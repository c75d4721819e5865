/*
 * Runs one blocking HTTP transfer per call on a fresh curl handle. http_request turns the
 * request's fields into curl options, and while easy_perform runs, curl hands the arriving body to
 * Transfer::write, which fills the answer or feeds the caller's callbacks. The Transfer, the error
 * buffer and the header list are borrowed by curl, so they live until the transfer is over.
 */
#include "http_client.h"

#include "curl_api.h"

namespace wyk::platform {
namespace {

struct Transfer {
    const CurlApi* api = nullptr;
    CURL* curl = nullptr;
    const HttpRequest* req = nullptr;
    HttpAnswer* answer = nullptr;
    size_t received = 0;

    long status() const {
        long code = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    // Must return the number of bytes it was given for curl to go on; a smaller count stops the
    // transfer.
    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        size_t bytes = size * n;
        if (t->req->on_chunk) {
            long code = t->status();
            // The dropped bytes are reported as taken, so the transfer still ends normally, and
            // they don't count towards max_bytes.
            if (code < 200 || code >= 300) return bytes;  // an error page: read and dropped
            if (!t->answer->started) {
                t->answer->started = true;
                curl_off_t len = -1;
                t->api->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
                if (t->req->on_start)
                    t->req->on_start(len >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(len)) : std::nullopt);
            }
        }
        // The piece that would pass the cap is dropped whole: with a cap of 100 and 90 received, a
        // piece of 20 leaves the body at 90.
        if (t->received + bytes > t->req->max_bytes) {
            t->answer->too_large = true;
            return 0;
        }
        t->received += bytes;
        if (t->req->on_chunk)
            t->req->on_chunk(data, bytes);
        else
            t->answer->body.append(data, bytes);
        return bytes;
    }
};

}  // namespace

HttpAnswer http_request(const HttpRequest& req) {
    HttpAnswer a;
    std::string why;
    const CurlApi* api = curl_api(&why);
    if (!api) {
        a.error = why;
        return a;
    }
    CURL* c = api->easy_init();
    if (!c) {
        a.error = "could not create an HTTP client";
        return a;
    }
    Transfer t{api, c, &req, &a};
    char errbuf[CURL_ERROR_SIZE] = {0};
    struct curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = api->slist_append(headers, h.c_str());
    api->easy_setopt(c, CURLOPT_URL, req.url.c_str());
    if (headers) api->easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
    if (!req.redirect_protocols.empty()) {
        api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, req.redirect_protocols.c_str());
        api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        api->easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
    }
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (req.no_proxy) api->easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (req.connect_timeout_ms > 0) api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
    if (req.total_timeout_ms > 0) api->easy_setopt(c, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
    if (req.stall_seconds > 0) {
        api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.stall_seconds);
    }
    if (req.accept_encoding) api->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (!req.user_agent.empty()) api->easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (req.post) {
        api->easy_setopt(c, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying, so the body has to outlive easy_perform; the
        // explicit size lets it hold zero bytes.
        api->easy_setopt(c, CURLOPT_POSTFIELDS, req.post->c_str());
        api->easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.post->size()));
    }
    CURLcode rc = api->easy_perform(c);
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    // Stopping at the cap makes curl report a write error, which too_large already explains.
    // errbuf can stay empty, hence the generic text.
    if (rc != CURLE_OK && !a.too_large) a.error = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
    api->slist_free_all(headers);
    api->easy_cleanup(c);
    return a;
}

}  // namespace wyk::platform
