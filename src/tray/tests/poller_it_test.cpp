// The tray's backend requests against a small local HTTP server.
#include "lib/backend_info.h"
#include "tray/tray.h"
#include "framework/testing/one_shot_server.h"
#include "framework/testing/reserved_port.h"

#include <gtest/gtest.h>

using namespace wyk;

namespace {

using wyk::testing::OneShotServer;

// Runs the tray's two backend requests against a local server and checks both ends of the
// exchange: the raw request as the server received it, and the value or log line the caller is
// left with. Each server is given a single canned reply built here, with Content-Length counted
// from the body. The failure cases use an error status, a body with a bad value and a port from
// closed_port().
std::string http(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Nothing listens there.
uint16_t closed_port() { return wyk::testing::reserved_port(); }

}  // namespace

TEST(RunningStatusPoll, ReadsTheAnswerWithTheToken) {
    std::optional<tray::RunningStatus> s;
    std::string request;
    {
        OneShotServer srv({http(200, R"({"running":[{"id":"c1","title":"Hi","kind":"chat"}],"counts":{"scripts":1}})")});
        s = tray::fetch_running_status("http://127.0.0.1:" + std::to_string(srv.port) + "/api/status/running");
        // Copied out because srv ends with this block and the checks come after it.
        request = srv.request;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(request.rfind("GET /api/status/running HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("X-WYK-Token: " + get_backend_token() + "\r\n"), std::string::npos);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->running.size(), 1u);
    EXPECT_EQ(s->running[0].title, "Hi");
    EXPECT_EQ(s->counts.scripts, 1u);
}

TEST(RunningStatusPoll, FailuresGiveNothing) {
    {
        OneShotServer srv({http(500, R"({"detail":"x"})")});
        EXPECT_FALSE(
            tray::fetch_running_status("http://127.0.0.1:" + std::to_string(srv.port) + "/api/status/running"));
    }
    {
        // A 200 status is not enough: the count of -1 makes the whole answer count as a failure.
        OneShotServer srv({http(200, R"({"counts":{"scripts":-1}})")});
        EXPECT_FALSE(
            tray::fetch_running_status("http://127.0.0.1:" + std::to_string(srv.port) + "/api/status/running"));
    }
    EXPECT_FALSE(
        tray::fetch_running_status("http://127.0.0.1:" + std::to_string(closed_port()) + "/api/status/running"));
}

TEST(StopScripts, PostsAnEmptyObjectWithTheToken) {
    std::string request, log;
    {
        OneShotServer srv({http(200, R"({"killed":2})")});
        ::testing::internal::CaptureStderr();
        // Called directly on the test's thread, so the log can be collected as soon as it returns.
        tray::stop_scripts_thread(srv.port);
        log = ::testing::internal::GetCapturedStderr();
        request = srv.request;  // read after the answer arrived
    }
    EXPECT_EQ(request.rfind("POST /api/scripts/kill HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("X-WYK-Token: " + get_backend_token() + "\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    // The blank line ends the headers, so the braces are the start of the body.
    EXPECT_NE(request.find("\r\n\r\n{}"), std::string::npos);
    EXPECT_EQ(log, "[WYK tray] stop-scripts -> {\"killed\":2}\n");

    ::testing::internal::CaptureStderr();
    tray::stop_scripts_thread(closed_port());
    log = ::testing::internal::GetCapturedStderr();
    // Only the prefix is compared, as the reason that follows depends on how the connection
    // failed.
    EXPECT_EQ(log.rfind("[WYK tray] stop-scripts failed: ", 0), 0u) << log;
}
