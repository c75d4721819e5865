/*
 * Checks the conversions from captured bytes to mono floats and from floats to 16-bit samples,
 * using small inputs whose results can be worked out by hand. The expectations pin down the
 * rounding, the scale and the treatment of incomplete frames, so a change in one of them shows as
 * a mismatch. Raw bytes are scaled and averaged across channels, and a float becomes a 16-bit
 * sample by clamping to the unit range, scaling by 32767 and cutting off the fraction.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "conversion.h"

using namespace wyk::recap;

TEST(Conversion, ResampleNearestLengthsAndIndices) {
    struct Case {
        size_t n;
        uint32_t from, to;
        size_t out;
    };
    // Ten samples at 44100 make 10.88 at 48000, and the length goes up to 11. The last output, j =
    // 10, reads index 10 * 0.91875 = 9.19, so 9, which is still inside the input.
    for (auto c : {Case{441, 44100, 48000, 480}, Case{480, 48000, 44100, 441}, Case{160, 16000, 48000, 480},
                   Case{10, 44100, 48000, 11}, Case{0, 44100, 48000, 0}, Case{7, 48000, 48000, 7}}) {
        std::vector<float> in(c.n);
        for (size_t i = 0; i < c.n; ++i) in[i] = float(i);
        auto out = resample_nearest(in, c.from, c.to);
        ASSERT_EQ(out.size(), c.out) << c.n << " " << c.from << "->" << c.to;
        const double q = double(c.from) / double(c.to);
        for (size_t j = 0; j < out.size(); ++j) EXPECT_EQ(out[j], float(size_t(double(j) * q)));
    }
}

TEST(Conversion, SampleToI16) {
    // 0.99999 * 32767 is 32766.67 and loses its fraction instead of rounding up; -16383.5 likewise
    // moves towards zero.
    EXPECT_EQ(sample_to_i16(0.99999f), 32766);
    EXPECT_EQ(sample_to_i16(-0.5f), -16383);
    EXPECT_EQ(sample_to_i16(2.0f), 32767);
    EXPECT_EQ(sample_to_i16(-2.0f), -32767);
    EXPECT_EQ(sample_to_i16(NAN), 0);
}

TEST(Conversion, MixFrames) {
    std::vector<float> f{0.2f, 0.4f, 1.0f, 0.0f, 0.6f};
    auto m = mix_frames_f32(f, 2);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_FLOAT_EQ(m[0], 0.3f);
    EXPECT_FLOAT_EQ(m[2], 0.3f);  // the short last group is still divided by the channel count

    std::vector<int16_t> i{-32768, -32768};
    auto mi = mix_frames_i16(i, 2);
    ASSERT_EQ(mi.size(), 1u);
    // Both signs are divided by 32767, so this mean lies just below -1. It stays unclamped until
    // sample_to_i16 limits it to -32767.
    EXPECT_FLOAT_EQ(mi[0], -32768.0f / 32767.0f);
    EXPECT_EQ(sample_to_i16(mi[0]), -32767);
}

TEST(Conversion, DownmixFormats) {
    // 24-bit: bytes 00 00 80 read as -8388608.
    {
        std::vector<uint8_t> b{0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 1, 2, 3, 4, 5};
        auto m = downmix_capture_buffer(b, 2, 24, SampleType::Integer);
        ASSERT_EQ(m.size(), 1u);  // 11 bytes: one frame, the rest ignored
        EXPECT_FLOAT_EQ(m[0], -8388608.0f / 8388607.0f);
    }
    // 16-bit and 32-bit integers, 32-bit and 64-bit floats.
    {
        int16_t s[2] = {16384, -16384};
        std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(s) + 4);
        auto m = downmix_capture_buffer(b, 1, 16, SampleType::Integer);
        ASSERT_EQ(m.size(), 2u);
        EXPECT_FLOAT_EQ(m[0], 16384.0f / 32767.0f);
    }
    {
        int32_t s = INT32_MIN;
        std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 4);
        // The exact quotient is slightly below -1, but a float cannot hold the difference.
        EXPECT_FLOAT_EQ(downmix_capture_buffer(b, 1, 32, SampleType::Integer)[0], -1.0f);
    }
    {
        float s[2] = {0.5f, -0.25f};
        std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(s) + 8);
        auto m = downmix_capture_buffer(b, 2, 32, SampleType::Float);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_FLOAT_EQ(m[0], 0.125f);
    }
    {
        double s = 0.75;
        std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 8);
        EXPECT_FLOAT_EQ(downmix_capture_buffer(b, 1, 64, SampleType::Float)[0], 0.75f);
    }
    // Unreadable layouts give nothing.
    std::vector<uint8_t> few{1, 2, 3};
    // In turn: no channels, a sample size below one byte, and 3 bytes where a stereo 16-bit frame
    // needs 4.
    EXPECT_TRUE(downmix_capture_buffer(few, 0, 16, SampleType::Integer).empty());
    EXPECT_TRUE(downmix_capture_buffer(few, 2, 4, SampleType::Integer).empty());
    EXPECT_TRUE(downmix_capture_buffer(few, 2, 16, SampleType::Integer).empty());
}
