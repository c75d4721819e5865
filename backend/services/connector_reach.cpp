/*
 * Performs one blocking HTTP request with libcurl and sorts the outcome into three cases:
 * answered, cut off at the size bound, or failed. During the transfer curl calls back into
 * on_body, which collects the answer, and on_progress, which asks the caller whether to stop; both
 * end the transfer through their return value. An HTTP error status such as 404 still counts as
 * reached.
 */
#include "services/connector_reach.h"

#include <curl/curl.h>

#include <mutex>

namespace wyk::backend {

namespace {
struct Received {
    std::string& body;
    size_t max;
    bool too_large = false;
};

// Returning less than n makes curl abort the transfer. With max 10, 8 bytes held and 5 arriving, 2
// are appended and the rest is dropped; a body of exactly 10 passes. The body never grows past
// max, so the subtraction cannot wrap.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* to = static_cast<Received*>(user);
    size_t n = size * count;
    if (to->body.size() + n > to->max) {
        to->body.append(data, to->max - to->body.size());
        to->too_large = true;
        return 0;
    }
    to->body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::function<bool()>*>(user);
    return (*stop)() ? 1 : 0;
}
}  // namespace

ReachAnswer reach(const ReachRequest& request) {
    // Global set-up is run once, before the first handle, however many threads call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    ReachAnswer out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.error = "could not start the request";
        return out;
    }
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    // Refers to out.body and is handed to curl by address, so both must live until the transfer
    // ends.
    Received received{out.body, request.max_body};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.total_seconds);
    // Keeps curl from using signals for time-outs, which is needed when requests run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (request.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
        // curl does not copy these bytes, so the request must outlive the transfer. The explicit
        // size lets the body contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (request.stop) {
        // curl leaves the progress callback uncalled unless this is switched to 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
        out.reached = true;
    } else if (received.too_large) {
        out.too_large = true;
        out.error = "the answer is larger than " + std::to_string(request.max_body / 1024) + " KB";
    } else {
        // A partial body from a broken transfer is dropped, unlike the one cut at the bound. The
        // error prefers curl's detailed text and falls back to the general one when the buffer is
        // empty.
        out.body.clear();
        out.error = rc == CURLE_ABORTED_BY_CALLBACK ? "stopped" : errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return out;
}

ReachAnswer reach_get(const std::string& url, const std::vector<std::string>& headers) {
    ReachRequest r;
    r.url = url;
    r.headers = headers;
    return reach(r);
}

}  // namespace wyk::backend
