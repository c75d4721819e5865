// Mono 48 kHz 16-bit PCM WAV writer (classic 44-byte header). Samples collect in an 8192-byte
// buffer; each time it goes to the file the header is brought up to date, so a killed process
// leaves a file readable to its last full buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct sf_private_tag;

namespace wyk::recap {

// The largest data size both 32-bit size fields can describe (even: whole samples).
inline constexpr uint64_t kWavMaxDataBytes = 4294967258ull;

class WavWriter {
public:
    // Creates or truncates `name` inside `dir` (never following a link there).
    // The error is the system's text.
    static std::variant<std::unique_ptr<WavWriter>, std::string> create(const std::filesystem::path& dir,
                                                                        const std::string& name);
    ~WavWriter();

    inline static constexpr size_t kBufferSamples = 4096;

    // nullopt on success, else the error text (of the buffer's write to the file). A write past the
    // size limit writes nothing.
    std::optional<std::string> write(std::span<const int16_t> samples);
    std::optional<std::string> finalize();
    bool finalized() const { return sf_ == nullptr; }
    // Bytes accepted so far, the buffered ones included.
    uint64_t data_bytes() const { return data_bytes_; }
    uint64_t max_data_bytes() const { return max_data_bytes_; }
    void set_max_data_bytes(uint64_t n) { max_data_bytes_ = n; }
    // Samples that still fit under the size limit.
    uint64_t room_samples() const { return (max_data_bytes_ - data_bytes_) / 2; }

private:
    WavWriter() = default;
    std::optional<std::string> flush();
    sf_private_tag* sf_ = nullptr;
    std::vector<int16_t> buf_;
    uint64_t data_bytes_ = 0;
    uint64_t max_data_bytes_ = kWavMaxDataBytes;
};

}  // namespace wyk::recap
