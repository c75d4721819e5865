// Device samples to mono 16-bit: downmix, nearest-sample resampling, float to 16-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wyk::recap {

enum class SampleType { Integer, Float };

// Interleaved little-endian frames of `channels` samples of `bits_per_sample` bits to mono floats.
std::vector<float> downmix_capture_buffer(std::span<const uint8_t> bytes, uint16_t channels, uint16_t bits_per_sample,
                                         SampleType sample_type);
std::vector<float> mix_frames_f32(std::span<const float> samples, uint16_t channels);
std::vector<float> mix_frames_i16(std::span<const int16_t> samples, uint16_t channels);
std::vector<float> resample_nearest(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate);
int16_t sample_to_i16(float x);
// Mono floats at `from_rate` to 16-bit samples at `to_rate`.
std::vector<int16_t> resample_to_i16(std::span<const float> mono, uint32_t from_rate, uint32_t to_rate);

}  // namespace wyk::recap
