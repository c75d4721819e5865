/*
 * Tests the sample conversions around the echo canceller, its error texts, and the canceller
 * itself on synthetic audio. Audio goes through echo_cancel_frame in frames of 480 samples, 10 ms
 * at 48 kHz: the render frame is only read, while the capture frame is overwritten with the
 * result. One canceller is kept for a whole run because it adapts from frame to frame, so its
 * frames must be fed in time order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "echo_canceller.h"

using namespace wyk::recap;

TEST(EchoCanceller, FloatFormRoundTrip) {
    EXPECT_EQ(float_to_i16(i16_to_float(32767)), 32766);
    EXPECT_EQ(float_to_i16(i16_to_float(-32768)), -32767);
    // The two directions use different scales, which fits dividing by 32768 and multiplying back
    // by 32767. The loss is s / 32768, so it passes one half just above 16384; float rounding
    // moves the first value that drops by one to 16417.
    for (int s = -16416; s <= 16416; ++s) ASSERT_EQ(float_to_i16(i16_to_float(int16_t(s))), s);
    for (int s = 16417; s <= 32767; ++s) {
        ASSERT_EQ(float_to_i16(i16_to_float(int16_t(s))), s - 1);
        ASSERT_EQ(float_to_i16(i16_to_float(int16_t(-s))), -(s - 1));
    }
    EXPECT_EQ(float_to_i16(NAN), 0);
}

// Halves away from zero, as std::round does, at every half step and its neighbours, and beyond
// the unit range.
TEST(EchoCanceller, FloatToI16RoundsLikeRound) {
    auto reference = [](float x) {
        x = std::clamp(x, -1.0f, 1.0f);
        return int16_t(std::clamp(std::round(x * 32767.0f), -32768.0f, 32767.0f));
    };
    for (int s = -32768; s <= 32767; ++s) {
        // One float step to either side of a half must fall on the correct side, which a shortcut
        // such as adding 0.5 and truncating can miss. At the ends, as with -32767.5 / 32767, the
        // value leaves the unit range and is clamped first.
        const float half = (float(s) + 0.5f) / 32767.0f;
        for (float x : {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f), float(s) / 32767.0f})
            ASSERT_EQ(float_to_i16(x), reference(x)) << x;
    }
    for (float x : {1.5f, -1.5f, 1e30f, -1e30f, INFINITY, -INFINITY, 0.0f, -0.0f})
        EXPECT_EQ(float_to_i16(x), reference(x)) << x;
}

TEST(EchoCanceller, ErrorTexts) {
    EXPECT_EQ(apm_error_description(-11), "WebRTC AudioProcessing error: Stream parameter not set");
    EXPECT_EQ(apm_error_description(-1), "WebRTC AudioProcessing error: Unspecified error");
    // An unknown code falls back to the text of -1.
    EXPECT_EQ(apm_error_description(-99), "WebRTC AudioProcessing error: Unspecified error");
}

TEST(EchoCanceller, SilenceStaysSilent) {
    auto r = new_echo_canceller();
    // The streamed std::get runs only if the assertion fails; on success the variant holds no
    // string and the call would throw.
    ASSERT_TRUE(std::holds_alternative<EchoCanceller>(r)) << std::get<std::string>(r);
    auto& ec = std::get<EchoCanceller>(r);
    std::vector<int16_t> render(480, 0), capture(480, 0);
    for (int i = 0; i < 50; ++i) {
        echo_cancel_frame(ec, render, capture);
        for (auto s : capture) ASSERT_EQ(s, 0);
    }
}

TEST(EchoCanceller, RemovesDelayedEchoAndKeepsRenderFrame) {
    auto r = new_echo_canceller();
    ASSERT_TRUE(std::holds_alternative<EchoCanceller>(r));
    auto& ec = std::get<EchoCanceller>(r);
    // Far end: band-limited noise with a syllable-like envelope; near end: its echo 30 ms later at -10 dB.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const size_t total = 48000 * 6, delay = 1440;
    std::vector<int16_t> far(total);
    float lp = 0;
    for (size_t i = 0; i < total; ++i) {
        // A one-pole low-pass; the envelope below swings between 0 and 1 three times a second.
        lp = 0.7f * lp + 0.3f * noise(rng);
        const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159f * 3.0f * float(i) / 48000.0f);
        far[i] = int16_t(std::clamp(lp * env * 6000.0f, -32767.0f, 32767.0f));
    }
    double in_energy = 0, out_energy = 0;
    for (size_t f = 0; f + 480 <= total; f += 480) {
        std::vector<int16_t> render(far.begin() + long(f), far.begin() + long(f + 480));
        const auto render_copy = render;
        std::vector<int16_t> capture(480);
        // 0.316 is 10^(-10/20), the -10 dB echo. The first 1440 samples are zero because no
        // far-end sound has arrived yet.
        for (size_t i = 0; i < 480; ++i) capture[i] = f + i >= delay ? int16_t(far[f + i - delay] * 0.316f) : 0;
        // The input energy must be summed before the call, which replaces capture.
        double e_in = 0;
        for (auto s : capture) e_in += double(s) * s;
        echo_cancel_frame(ec, render, capture);
        ASSERT_EQ(render, render_copy);
        if (f >= total / 2) {  // after convergence
            in_energy += e_in;
            for (auto s : capture) out_energy += double(s) * s;
        }
    }
    // The floor of 1.0 avoids a division by zero if the output is fully silent. More than 10 dB
    // means that less than a tenth of the echo energy is left.
    const double erle = 10.0 * std::log10(in_energy / std::max(out_energy, 1.0));
    EXPECT_GT(erle, 10.0);
}
