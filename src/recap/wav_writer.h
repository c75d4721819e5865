// Mono 48 kHz 16-bit PCM WAV writer (classic 44-byte header) whose header is brought up to
// date on every write, so a killed process leaves a file readable to its last written block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

struct sf_private_tag;

namespace wyk::recap {

// The largest data size both 32-bit size fields can describe (even: whole samples).
inline constexpr uint64_t kWavMaxDataBytes = 4294967258ull;

class WavWriter {
 public:
  // Creates or truncates `name` inside `dir` (never following a link there).
  // The error is the system's text.
  static std::variant<std::unique_ptr<WavWriter>, std::string> create(
      const std::filesystem::path& dir, const std::string& name);
  ~WavWriter();

  // nullopt on success, else the error text. A write past the size limit writes nothing.
  std::optional<std::string> write(std::span<const int16_t> samples);
  std::optional<std::string> finalize();
  bool finalized() const { return sf_ == nullptr; }
  uint64_t data_bytes() const { return data_bytes_; }
  uint64_t max_data_bytes() const { return max_data_bytes_; }
  void set_max_data_bytes(uint64_t n) { max_data_bytes_ = n; }
  // Samples that still fit under the size limit.
  uint64_t room_samples() const { return (max_data_bytes_ - data_bytes_) / 2; }

 private:
  WavWriter() = default;
  sf_private_tag* sf_ = nullptr;
  uint64_t data_bytes_ = 0;
  uint64_t max_data_bytes_ = kWavMaxDataBytes;
};

}  // namespace wyk::recap
