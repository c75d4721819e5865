#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "standin.h"
#include "streamer.h"
#include "test_util.h"
#include "test_ws_server.h"

using namespace wyk::recap;
using namespace wyk::recap::test;
using namespace std::chrono;

namespace {

// Short timings keep the tests quick: with a 150 ms heartbeat, three pings take about 450 ms, well
// inside the 3 s limit of the idle test.
StreamerTiming fast() {
    StreamerTiming t;
    t.recv_wait = milliseconds(200);
    t.heartbeat = milliseconds(150);
    t.io_timeout = milliseconds(500);
    return t;
}

struct StreamRun {
    EventLog log;
    BlockSender tx;
    std::promise<void> ended_promise;
    std::future<void> ended = ended_promise.get_future();
    std::thread th;
    StreamRun(const std::string& channel, const std::string& url, StreamerTiming t = fast()) {
        auto [s, r] = BlockChannel::make();
        tx = std::move(s);
        // The receiver is moved into the closure, and mutable lets the thread move it on into
        // run_recap_stream. The promise is set after that returns, so a test can wait on ended
        // with a time limit, which a join does not offer.
        th = std::thread([this, channel, url, t, rx = std::move(r)]() mutable {
            run_recap_stream(channel, url, std::move(rx), log.sink(), t);
            ended_promise.set_value();
        });
    }
    // A test may call this early and the destructor calls it again; joinable() guards the second
    // join. The sender must go first, or the thread would keep waiting for blocks.
    void close_and_join() {
        tx.release();
        if (th.joinable()) th.join();
    }
    // Also covers an ASSERT that leaves a test early, where destroying a joinable thread would
    // terminate the program.
    ~StreamRun() { close_and_join(); }
};

std::string url_for(uint16_t port, const std::string& path) {
    return recap_stream_url(port, path, "rec-1", std::string("fr-FR"), "tok");
}

// The values climb by one and wrap every 3000 samples, so lost or shifted samples show up in a
// comparison.
Block ramp(size_t n, int16_t start = 0) {
    Block b(n);
    for (size_t i = 0; i < n; ++i) b[i] = int16_t(start + int16_t(i % 3000));
    return b;
}

}  // namespace

TEST(Streamer, FramingCloseAndEvents) {
    TestWsServer srv;
    StreamRun run("mic", url_for(srv.port(), "mic"));
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() >= 2; }));
    // One sample more than fits into a message: 2881 samples are 5762 bytes, sent as 5760 and 2.
    // The empty block that follows yields no message, which makes three in all.
    run.tx.send(ramp(2881));
    run.tx.send(Block{});
    run.tx.send(ramp(480, 7));
    run.close_and_join();
    ASSERT_TRUE(srv.wait_for(seconds(3), [&] { return srv.closes() == 1; }));
    auto msgs = srv.messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].data.size(), 5760u);
    EXPECT_EQ(msgs[1].data.size(), 2u);
    EXPECT_EQ(msgs[2].data.size(), 960u);
    EXPECT_EQ(msgs[2].data[0], 7);  // little-endian samples
    EXPECT_EQ(msgs[2].data[1], 0);
    EXPECT_EQ(srv.targets()[0], "/ws/recap/mic?recap_id=rec-1&language=fr-FR&token=tok");
    EXPECT_EQ(run.log.dumps(kStreamHealthEvent),
              (std::vector<std::string>{R"({"channel":"mic","state":"connecting","attempt":0,"detail":null})",
                                        R"({"channel":"mic","state":"ok","attempt":0,"detail":null})"}));
}

TEST(Streamer, CloseDoesNotWaitForThePeersReply) {
    TestWsServer srv(TestWsServer::Mode::NoCloseReply);
    auto t = fast();
    t.io_timeout = seconds(60);  // a close that waited for the reply would hold the thread this long
    StreamRun run("mic", url_for(srv.port(), "mic"), t);
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() >= 2; }));
    run.tx.send(ramp(480));
    run.tx.release();
    // The thread ends although the peer neither answers the close nor closes the connection.
    ASSERT_EQ(run.ended.wait_for(seconds(20)), std::future_status::ready);
    ASSERT_TRUE(srv.wait_for(seconds(3), [&] { return srv.closes() == 1; }));
    ASSERT_EQ(srv.messages().size(), 1u);
    EXPECT_EQ(srv.messages()[0].data.size(), 960u);
}

TEST(Streamer, PingsWhileIdle) {
    TestWsServer srv;
    StreamRun run("mic", url_for(srv.port(), "mic"));
    ASSERT_TRUE(srv.wait_for(seconds(3), [&] { return srv.pings() >= 3; }));
    EXPECT_TRUE(srv.messages().empty());
}

TEST(Streamer, BacksOffThenConnectsWhenTheBackendAppears) {
    const uint16_t port = free_port();
    StreamRun run("system", url_for(port, "system"));
    // Four events are connecting and three failed attempts, so the server appears while the
    // streamer is already backing off.
    ASSERT_TRUE(run.log.wait_for(seconds(5), [](auto& e) { return e.size() >= 4; }));
    TestWsServer srv(TestWsServer::Mode::Normal, port);
    ASSERT_TRUE(run.log.wait_for(seconds(5), [](auto& e) { return e.back().second["state"] == "ok"; }));
    auto ev = run.log.dumps(kStreamHealthEvent);
    EXPECT_EQ(ev[0], R"({"channel":"system","state":"connecting","attempt":0,"detail":null})");
    // The last event is the final ok and is left out here; the event at index i carries attempt i,
    // counted from 1.
    for (size_t i = 1; i + 1 < ev.size(); ++i)
        EXPECT_EQ(ev[i], R"({"channel":"system","state":"reconnecting","attempt":)" + std::to_string(i) +
                             R"(,"detail":"connect failed"})");
}

TEST(Streamer, BrokenConnectionReconnects) {
    TestWsServer srv;
    StreamRun run("mic", url_for(srv.port(), "mic"));
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() == 2; }));
    srv.drop_connections();
    // The next ping or message fails: "ws closed" with attempt 1, then a new connection.
    for (int i = 0; i < 20 && run.log.count(kStreamHealthEvent, "mic", "reconnecting") == 0; ++i) {
        // Sending makes the thread touch the dead socket; 20 rounds of 50 ms give it about 1 s to
        // notice.
        run.tx.send(ramp(480));
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() >= 4; }));
    auto ev = run.log.dumps(kStreamHealthEvent);
    EXPECT_EQ(ev[2], R"({"channel":"mic","state":"reconnecting","attempt":1,"detail":"ws closed"})");
    EXPECT_EQ(ev[3], R"({"channel":"mic","state":"ok","attempt":0,"detail":null})");
    EXPECT_EQ(srv.connections(), 2);
}

TEST(Streamer, HandshakeThatNeverAnswersIsBounded) {
    // The server accepts the TCP connection but does not answer the upgrade request, so the
    // attempt can end only by the client's own limit.
    TestWsServer srv(TestWsServer::Mode::NoHandshake);
    StreamRun run("mic", url_for(srv.port(), "mic"));
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() >= 2; }));
    EXPECT_EQ(run.log.dumps(kStreamHealthEvent)[1],
              R"({"channel":"mic","state":"reconnecting","attempt":1,"detail":"connect failed"})");
    // Closing the channel during the back-off ends the thread at once.
    auto t0 = steady_clock::now();
    run.close_and_join();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(700));
}

TEST(Streamer, SystemChannelIsGatedMicIsNot) {
    TestWsServer srv;
    {
        StreamRun sys("system", url_for(srv.port(), "system"));
        StreamRun mic("mic", url_for(srv.port(), "mic"));
        ASSERT_TRUE(srv.wait_for(seconds(3), [&] { return srv.connections() == 2; }));
        // connections() goes up as soon as a socket is served, before its handshake, so this pause
        // gives both handshakes time to finish.
        std::this_thread::sleep_for(milliseconds(100));
        sys.tx.send(Block(480, 0));     // silent: dropped
        sys.tx.send(Block(480, 3000));  // loud
        mic.tx.send(Block(480, 0));     // the microphone is never gated
    }
    ASSERT_TRUE(srv.wait_for(seconds(3), [&] { return srv.closes() == 2; }));
    auto msgs = srv.messages();
    ASSERT_EQ(msgs.size(), 2u);
    int loud = 0, silent = 0;
    // Messages of two connections can arrive in either order, so they are counted by kind. 3000 is
    // 0x0BB8, whose bytes B8 0B are not both zero.
    for (auto& m : msgs) (m.data[0] == 0 && m.data[1] == 0 ? silent : loud)++;
    EXPECT_EQ(loud, 1);
    EXPECT_EQ(silent, 1);
}

TEST(Streamer, StandInStoresWhatWasSent) {
    StandIn backend;
    ASSERT_TRUE(backend.start()) << backend.error;
    std::vector<int16_t> sent;
    {
        StreamRun run("mic", recap_stream_url(backend.port, "mic", "standin-1", std::nullopt, backend.token));
        for (int i = 0; i < 50; ++i) {
            // Lengths run from 480 to 529 samples and starts from 0 to 49, so a lost or swapped
            // block changes the bytes. In all, 25225 samples or 50450 bytes are sent.
            auto b = ramp(480 + size_t(i), int16_t(i));
            sent.insert(sent.end(), b.begin(), b.end());
            run.tx.send(std::move(b));
        }
        run.close_and_join();
        auto ev = run.log.dumps(kStreamHealthEvent);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1], R"({"channel":"mic","state":"ok","attempt":0,"detail":null})");
    }
    backend.wait_stream_closed("standin-1", "mic", seconds(2));  // then the file holds all it carried
    auto bytes = read_file(backend.stream_file("standin-1", "mic"));
    ASSERT_EQ(bytes.size(), sent.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), sent.data(), bytes.size()), 0);
}

TEST(Streamer, StandInRefusesAWrongToken) {
    StandIn backend;
    ASSERT_TRUE(backend.start()) << backend.error;
    StreamRun run("mic", recap_stream_url(backend.port, "mic", "standin-2", std::nullopt, "wrong"));
    ASSERT_TRUE(run.log.wait_for(seconds(3), [](auto& e) { return e.size() >= 2; }));
    EXPECT_EQ(run.log.dumps(kStreamHealthEvent)[1],
              R"({"channel":"mic","state":"reconnecting","attempt":1,"detail":"connect failed"})");
}
