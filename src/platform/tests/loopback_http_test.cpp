/*
 * Drives loopback_request against a one-shot server that replays canned bytes, then checks the
 * status, body and error text that come back. The bytes the server received are checked as well,
 * which pins down the request line and headers. Failures arrive in the answer's error field, while
 * a body cut at the size cap sets too_large instead.
 */
#include "platform/loopback_http.h"

#include "framework/testing/one_shot_server.h"
#include "framework/testing/reserved_port.h"

#include <gtest/gtest.h>

using namespace wyk::platform;

namespace {

using wyk::testing::OneShotServer;

// Sends a GET with one custom header that the tests can look for in the bytes the server received.
// The defaults, a 1 MiB cap and five seconds, are roomy; failure cases pass smaller ones.
HttpAnswer get(const std::string& url, size_t max_bytes = 1 << 20, long total_ms = 5000) {
    HttpRequest req;
    req.url = url;
    req.headers = {"X-WYK-Token: t"};
    req.connect_timeout_ms = 500;
    req.total_timeout_ms = total_ms;
    req.max_bytes = max_bytes;
    return loopback_request(req);
}

}  // namespace

TEST(LoopbackHttp, ReadsTheAnswerWhateverItsFraming) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        long status;
        std::string body;
    };
    // The pieces break inside header names, chunk sizes and CRLF pairs, so a parser that expects a
    // whole token per read fails here. Chunk sizes are hexadecimal: "1" and then "0\r" make 10,
    // which is 16 bytes. In "5;x=1" the part after the semicolon is an extension to be skipped.
    const Case cases[] = {
        {"length, in pieces", {"HTTP/1.1 200 OK\r\nContent-Len", "gth: 11\r\n\r\nhello", " world"}, 200, "hello world"},
        {"chunked", {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n", "6\r\n world\r\n0\r\n\r\n"}, 201, "hello world"},
        {"until the close", {"HTTP/1.0 404 Not Found\r\n\r\n{\"detail\":", "\"no\"}"}, 404, "{\"detail\":\"no\"}"},
        {"no body", {"HTTP/1.1 204 No Content\r\nContent-Length: 0 \r\n\r\n"}, 204, ""},
        {"chunked, split everywhere",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", "0\r", "\n0123456789abc", "def\r", "\n0\r\n\r\n"},
         200,
         "0123456789abcdef"},
        {"after an interim answer", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 200, "ok"},
    };
    for (const auto& c : cases) {
        OneShotServer srv(c.pieces);
        auto a = get(srv.url("/x"));
        EXPECT_FALSE(a.error) << c.name << ": " << a.error.value_or("");
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.body, c.body) << c.name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(srv.request.rfind("GET /x HTTP/1.1\r\n", 0), 0u) << c.name;
        EXPECT_NE(srv.request.find("\r\nX-WYK-Token: t\r\n"), std::string::npos) << c.name;
    }
}

TEST(LoopbackHttp, PostsItsBody) {
    OneShotServer srv({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    HttpRequest req;
    req.url = srv.url("/api/scripts/kill");
    req.headers = {"Content-Type: application/json"};
    req.post = "{}";
    auto a = loopback_request(req);
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(srv.request.rfind("POST /api/scripts/kill HTTP/1.1\r\n", 0), 0u);
    // The length 2 is the size of "{}", and the blank line straight after it shows that this is
    // the last header before the body.
    EXPECT_NE(srv.request.find("\r\nContent-Length: 2\r\n\r\n{}"), std::string::npos) << srv.request;
}

TEST(LoopbackHttp, FailuresAreSaid) {
    {
        // more than the cap: cut there and marked, not an error
        OneShotServer srv({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"});
        auto a = get(srv.url("/x"), 4);
        EXPECT_TRUE(a.too_large);
        EXPECT_EQ(a.body, "0123");
    }
    {
        OneShotServer srv({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"});
        // Ten bytes are promised and only five come. An early end is an error when a length was
        // given, unlike the answer without one that is read until the close.
        auto a = get(srv.url("/x"));
        ASSERT_TRUE(a.error);
        EXPECT_NE(a.error->find("partial"), std::string::npos) << *a.error;
    }
    {
        // a chunk announcing more than the cap: cut at the cap as it arrives
        OneShotServer srv({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(64 * 1024, 'a')});
        // The chunk size 100000 is hexadecimal for 1048576 bytes, but only 65536 are sent, so the
        // call has to stop at the cap without waiting for the whole chunk.
        auto a = get(srv.url("/x"), 4);
        EXPECT_TRUE(a.too_large);
        EXPECT_EQ(a.body, "aaaa");
    }
    // In turn: a size that is not hexadecimal, a size of 2^64-1 that would wrap if anything were
    // added to it, and a five-byte chunk whose data is not followed by a line break.
    for (const char* bad : {"zz\r\n", "ffffffffffffffff\r\nX0\r\n", "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n"}) {
        OneShotServer srv({std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + bad});
        auto a = get(srv.url("/x"));
        ASSERT_TRUE(a.error) << bad;
        EXPECT_NE(a.error->find("chunk"), std::string::npos) << *a.error;
    }
    {
        OneShotServer srv({"SSH-2.0-OpenSSH\r\n\r\n"});
        EXPECT_EQ(get(srv.url("/x")).error, "Malformed HTTP answer");
    }
    {
        // an answer that never ends stops at the total time limit
        OneShotServer srv({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}, true);
        // Two of the ten promised bytes arrive; 300 ms replaces the five-second default so that
        // the test ends soon.
        auto a = get(srv.url("/x"), 1 << 20, 300);
        ASSERT_TRUE(a.error);
        EXPECT_NE(a.error->find("timed out"), std::string::npos) << *a.error;
    }
    {
        // nothing listens there
        auto r = get("http://127.0.0.1:" + std::to_string(wyk::testing::reserved_port()) + "/x");
        ASSERT_TRUE(r.error);
        EXPECT_NE(r.error->find("Failed to connect"), std::string::npos) << *r.error;
    }
}

TEST(LoopbackHttp, OnlyThisMachinesLoopback) {
    // In turn: another host, https, a loopback address that is only the user part before the real
    // host, a port above 65535, a space in the path, and no port at all.
    for (const char* url : {"http://example.com:80/x", "https://127.0.0.1:443/", "http://127.0.0.1:80@evil.example/",
                            "http://127.0.0.1:99999/", "http://127.0.0.1:80/a b", "http://127.0.0.1/"}) {
        auto a = get(url);
        ASSERT_TRUE(a.error) << url;
        EXPECT_NE(a.error->find("loopback"), std::string::npos) << url;
    }
    // This URL is acceptable, so the error can come only from the line break check. Nothing has to
    // listen on port 1, because the expected text is not a connection failure.
    HttpRequest req;
    req.url = "http://127.0.0.1:1/x";
    req.headers = {"X-A: 1\r\nX-Injected: 2"};
    EXPECT_EQ(loopback_request(req).error, "a header holds a line break");
    req.headers = {};
    req.user_agent = "ua\r\nX-Injected: 2";
    EXPECT_EQ(loopback_request(req).error, "a header holds a line break");
}
