/*
 * Turns device audio of several sample layouts into mono 16-bit blocks in two stages. The downmix
 * functions average the channels of each frame into one float, nominally within -1 to 1, and
 * resample_to_i16 then changes the rate and converts to integers. Values slightly out of range may
 * pass through the first stage, because sample_to_i16 clamps at the end. No state is kept between
 * calls, so each block is resampled from its own first sample.
 */
#include "conversion.h"

#include <cmath>
#include <cstring>

namespace wyk::recap {

namespace {
// Bytes are assembled one by one, so the pointer needs no alignment. A width without a case reads
// as silence.
float read_sample(const uint8_t* p, uint16_t bits, SampleType type) {
    if (type == SampleType::Integer) {
        switch (bits) {
            case 16: {
                int16_t v = static_cast<int16_t>(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
                return float(v) / 32767.0f;
            }
            case 24: {
                int32_t v = int32_t(p[0]) | (int32_t(p[1]) << 8) | (int32_t(p[2]) << 16);
                // Extends the sign from bit 23: bytes FF FF FF give 16777215 - 16777216 = -1.
                if (p[2] & 0x80) v -= 0x1000000;
                return float(v) / 8388607.0f;
            }
            case 32: {
                int32_t v = static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                                 (uint32_t(p[3]) << 24));
                return float(v) * 0x1p-31f;
            }
            default: return 0.0f;
        }
    }
    if (bits == 32) {
        uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    if (bits == 64) {
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
        double d;
        std::memcpy(&d, &u, 8);
        return static_cast<float>(d);
    }
    return 0.0f;
}
}  // namespace

// An incomplete frame at the end is ignored: 10 bytes of 16-bit stereo make 2 frames of 4 bytes,
// and 2 bytes are left out.
std::vector<float> downmix_capture_buffer(std::span<const uint8_t> bytes, uint16_t channels, uint16_t bits_per_sample,
                                         SampleType sample_type) {
    const size_t b = bits_per_sample / 8;
    const size_t f = size_t(channels) * b;
    if (channels == 0 || b == 0 || bytes.size() < f) return {};
    const size_t frames = bytes.size() / f;
    std::vector<float> out;
    out.reserve(frames);
    for (size_t j = 0; j < frames; ++j) {
        float sum = 0.0f;
        for (size_t k = 0; k < channels; ++k)
            sum += read_sample(bytes.data() + j * f + k * b, bits_per_sample, sample_type);
        out.push_back(sum / float(channels));
    }
    return out;
}

// A short last group still yields a sample, divided by the full channel count: 5 stereo samples
// give 3 results, the last being half of the fifth sample.
std::vector<float> mix_frames_f32(std::span<const float> samples, uint16_t channels) {
    std::vector<float> out;
    if (channels == 0) return out;
    out.reserve((samples.size() + channels - 1) / channels);
    for (size_t i = 0; i < samples.size(); i += channels) {
        float sum = 0.0f;
        for (size_t k = i; k < samples.size() && k < i + channels; ++k) sum += samples[k];
        out.push_back(sum / float(channels));
    }
    return out;
}

std::vector<float> mix_frames_i16(std::span<const int16_t> samples, uint16_t channels) {
    std::vector<float> out;
    if (channels == 0) return out;
    out.reserve((samples.size() + channels - 1) / channels);
    for (size_t i = 0; i < samples.size(); i += channels) {
        // 32 bits hold the sum even for 65535 channels at -32768, which is -2147450880.
        int32_t sum = 0;
        for (size_t k = i; k < samples.size() && k < i + channels; ++k) sum += samples[k];
        out.push_back(float(sum) / float(channels) / 32767.0f);
    }
    return out;
}

// The index is cut down, not rounded, and nothing is filtered or interpolated. From 48000 to
// 16000, q is 3, so 480 samples become 160, taken from indexes 0, 3, 6 and so on.
std::vector<float> resample_nearest(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate) {
    if (samples.empty()) return {};
    if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return {samples.begin(), samples.end()};
    const double q = double(from_rate) / double(to_rate);
    const size_t n_out = static_cast<size_t>(std::round(double(samples.size()) / q));
    std::vector<float> out;
    out.reserve(n_out);
    for (size_t j = 0; j < n_out; ++j) {
        const size_t idx = static_cast<size_t>(double(j) * q);
        if (idx < samples.size()) out.push_back(samples[idx]);
    }
    return out;
}

int16_t sample_to_i16(float x) {
    // NaN passes both comparisons below, and converting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    // The cast cuts toward zero, so 0.5 gives 16383; -1 gives -32767, and -32768 is not produced.
    return static_cast<int16_t>(x * 32767.0f);
}

std::vector<int16_t> resample_to_i16(std::span<const float> mono, uint32_t from_rate, uint32_t to_rate) {
    const auto rs = resample_nearest(mono, from_rate, to_rate);
    std::vector<int16_t> out(rs.size());
    for (size_t i = 0; i < rs.size(); ++i) out[i] = sample_to_i16(rs[i]);
    return out;
}

}  // namespace wyk::recap
