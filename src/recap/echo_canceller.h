// Echo canceller: removes the far-end (system) signal's echo from the near-end (microphone) frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace webrtc {
class AudioProcessing;
}

namespace wyk::recap {

inline constexpr size_t kFrameSamples = 480;

class EchoCanceller {
public:
    ~EchoCanceller();
    EchoCanceller(EchoCanceller&&) noexcept;
    EchoCanceller& operator=(EchoCanceller&&) noexcept;

    // Delay, in ms, between a far-end frame and the near-end frame holding its echo,
    // as far as the caller can measure it; the processor estimates the rest itself.
    void set_delay_hint_ms(int ms) { delay_ms_ = ms < 0 ? 0 : (ms > 500 ? 500 : ms); }
    int delay_hint_ms() const { return delay_ms_; }

private:
    EchoCanceller() = default;
    friend std::variant<EchoCanceller, std::string> new_echo_canceller();
    friend void echo_cancel_frame(EchoCanceller&, std::span<const int16_t>, std::span<int16_t>);

    std::unique_ptr<webrtc::AudioProcessing> processor_;
    std::array<float, kFrameSamples> render_buf_{};
    std::array<float, kFrameSamples> render_out_{};
    std::array<float, kFrameSamples> capture_buf_{};
    int delay_ms_ = 0;
};

// The processor, or "APM init: {}" with the library's error description.
std::variant<EchoCanceller, std::string> new_echo_canceller();

// Runs one 480-sample frame pair: render is read, capture is replaced by the processed samples.
void echo_cancel_frame(EchoCanceller& ec, std::span<const int16_t> render, std::span<int16_t> capture);

// "WebRTC AudioProcessing error: {}" for a library error code.
std::string apm_error_description(int code);

// Float form and back.
inline float i16_to_float(int16_t s) { return float(s) * 0.000030517578125f; }
int16_t float_to_i16(float x);

}  // namespace wyk::recap
