#pragma once
// Reaching a connector's own service (a bot platform, a BlueBubbles server): one HTTP request with short
// time-outs, http and https only, no redirects, the answer's body bounded.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyk::backend {

struct ReachAnswer {
    bool reached = false;  // an HTTP answer came back
    long status = 0;
    std::string body;
    std::string error;  // why nothing came back, when not reached
    // The body passed the request's bound: not reached, and `body` keeps the part that came (its first
    // `max_body` bytes), so a caller may read where the answer began.
    bool too_large = false;
};

struct ReachRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;   // sent as given; the content type goes in `headers`
    long connect_seconds = 5;
    long total_seconds = 10;
    size_t max_body = 1 << 20;
    // Polled about once a second while the request runs; true aborts it (answered as not reached).
    std::function<bool()> stop;
};

ReachAnswer reach(const ReachRequest& request);

// One GET with 5 s to connect and 10 s in all.
ReachAnswer reach_get(const std::string& url, const std::vector<std::string>& headers = {});

}  // namespace wyk::backend
