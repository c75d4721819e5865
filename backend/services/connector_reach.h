#pragma once
// Reaching a connector's own service (a bot platform, a BlueBubbles server) before reporting it connected.
#include <string>
#include <vector>

namespace wyk::backend {

struct ReachAnswer {
    bool reached = false;  // an HTTP answer came back
    long status = 0;
    std::string body;
    std::string error;  // why nothing came back, when not reached
};

// One GET with short time-outs (5 s to connect, 10 s in all), http and https only, no redirects.
ReachAnswer reach_get(const std::string& url, const std::vector<std::string>& headers = {});

}  // namespace wyk::backend
