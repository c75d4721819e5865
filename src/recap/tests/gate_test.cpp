#include <gtest/gtest.h>

#include <cmath>

#include "gate.h"

using namespace wyk::recap;
using namespace std::chrono;

namespace {
std::vector<int16_t> block_at_dbfs(double db) {
    // A constant block has an RMS equal to its magnitude.
    const double v = std::pow(10.0, db / 20.0) * 32767.0;
    return std::vector<int16_t>(480, int16_t(std::lround(v)));
}
const std::vector<int16_t> kSilence(480, 0);
}  // namespace

TEST(LevelGate, TailAfterLoudBlock) {
    auto t0 = Clock::now();
    LevelGate g(t0);
    EXPECT_FALSE(level_gate(g, kSilence, t0));  // no loud block yet: no tail
    EXPECT_TRUE(level_gate(g, block_at_dbfs(-20), t0 + milliseconds(10)));
    EXPECT_TRUE(level_gate(g, kSilence, t0 + milliseconds(509)));
    EXPECT_FALSE(level_gate(g, kSilence, t0 + milliseconds(510)));
}

TEST(LevelGate, ThresholdIsInclusive) {
    auto t0 = Clock::now();
    LevelGate g(t0);
    g.base_threshold = g.threshold = block_level(block_at_dbfs(-40));
    EXPECT_TRUE(level_gate(g, block_at_dbfs(-40), t0));
}

TEST(LevelGate, LowersAtNinetyPercentQuietOnly) {
    struct Case {
        int quiet, loud;
        bool lowered;
    };
    for (auto c : {Case{9, 1, true}, Case{8, 1, false}}) {  // 90 % and 89 %
        auto t0 = Clock::now();
        LevelGate g(t0);
        for (int i = 0; i < c.quiet; ++i) level_gate(g, kSilence, t0 + milliseconds(i));
        for (int i = 0; i < c.loud; ++i) level_gate(g, block_at_dbfs(-20), t0 + milliseconds(100 + i));
        level_gate(g, kSilence, t0 + seconds(10));
        EXPECT_EQ(g.pending_report == GateReport::Lowered, c.lowered) << c.quiet;
    }
    // A window without judged blocks never lowers.
    auto t0 = Clock::now();
    LevelGate g(t0);
    level_gate(g, kSilence, t0 + seconds(11));
    EXPECT_EQ(g.pending_report, GateReport::Nothing);
}

TEST(LevelGate, SilentSourceLowersRestoresAndLowersAgain) {
    auto t0 = Clock::now();
    LevelGate g(t0);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(level_gate(g, kSilence, t0 + milliseconds(i * 10)));
    level_gate(g, kSilence, t0 + seconds(10));
    EXPECT_EQ(g.pending_report, GateReport::Lowered);
    EXPECT_NEAR(g.threshold, 0.001f, 0.00001f);
    g.pending_report = GateReport::Nothing;
    // During the lowered period a -55 dBFS block passes.
    EXPECT_TRUE(level_gate(g, block_at_dbfs(-55), t0 + seconds(11)));
    for (int i = 0; i < 50; ++i) level_gate(g, kSilence, t0 + seconds(12) + milliseconds(i * 10));
    // 30 s after the lowering the block also ends an all-quiet window: lowered again at once.
    EXPECT_FALSE(level_gate(g, kSilence, t0 + seconds(40)));
    EXPECT_EQ(g.pending_report, GateReport::Lowered);
}

TEST(LevelGate, RestoredWithoutNewWindow) {
    auto t0 = Clock::now();
    LevelGate g(t0);
    level_gate(g, kSilence, t0);
    level_gate(g, kSilence, t0 + seconds(10));  // lowers
    g.pending_report = GateReport::Nothing;
    level_gate(g, block_at_dbfs(-20), t0 + seconds(15));  // loud: window ending at 20 s won't qualify
    for (int i = 0; i < 5; ++i) level_gate(g, block_at_dbfs(-20), t0 + seconds(21) + milliseconds(i));
    g.pending_report = GateReport::Nothing;
    EXPECT_FALSE(level_gate(g, block_at_dbfs(-55), t0 + seconds(40)));  // restored: -55 dB is quiet
    EXPECT_EQ(g.pending_report, GateReport::Restored);
    EXPECT_FLOAT_EQ(g.threshold, g.base_threshold);
}
