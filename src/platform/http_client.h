#pragma once
// One small HTTP client over libcurl: GET or POST with headers, time limits, a body cap, and either the
// body collected or handed over in chunks as it arrives (downloads).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wyk::platform {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> post;   // the body of a POST; a GET when empty
    long connect_timeout_ms = 0;       // 0: curl's default
    long total_timeout_ms = 0;         // the whole transfer; 0: none
    long stall_seconds = 0;            // give up when nothing arrives for this long; 0: never
    size_t max_bytes = std::numeric_limits<size_t>::max();
    std::string protocols = "http,https";
    std::string redirect_protocols;  // empty: redirects are not followed
    long max_redirects = 5;
    bool no_proxy = false;
    bool accept_encoding = false;  // ask for any encoding curl can decode
    std::string user_agent;
    // When set, a 2xx body goes here instead of the answer; on_start gets its length (when known)
    // before the first chunk. Other statuses' bodies are dropped.
    std::function<void(std::optional<uint64_t>)> on_start;
    std::function<void(const char*, size_t)> on_chunk;
};

struct HttpAnswer {
    long status = 0;
    std::string body;                  // when no on_chunk was given
    std::optional<std::string> error;  // transport failure (not the status)
    bool too_large = false;            // the body passed max_bytes; the transfer stopped
    bool started = false;              // on_start was called
};

HttpAnswer http_request(const HttpRequest& req);

}  // namespace wyk::platform
