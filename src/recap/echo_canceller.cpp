/*
 * Wraps the WebRTC audio processor for 48 kHz mono frames of 480 samples, which is 10 ms.
 * new_echo_canceller builds and configures it once, and echo_cancel_frame then runs one pair of
 * frames through it, system signal first and microphone second. The processor adapts from frame to
 * frame, so one EchoCanceller should see one continuous stream in order. Its float buffers are
 * members reused by each call, so two threads must not run the same instance at once.
 */
#include "echo_canceller.h"

#include <cmath>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace wyk::recap {

// The destructor and moves are defined here because the unique_ptr needs the complete
// AudioProcessing type, which the header only declares.
EchoCanceller::~EchoCanceller() = default;
EchoCanceller::EchoCanceller(EchoCanceller&&) noexcept = default;
EchoCanceller& EchoCanceller::operator=(EchoCanceller&&) noexcept = default;

std::string apm_error_description(int code) {
    // Stays in place for codes the switch does not list.
    const char* text = "Unspecified error";
    switch (code) {
        case -2: text = "Initialization failed"; break;
        case -3: text = "Unsupported component"; break;
        case -4: text = "Unsupported function"; break;
        case -5: text = "Null pointer"; break;
        case -6: text = "Bad parameter"; break;
        case -7: text = "Bad sample rate"; break;
        case -8: text = "Invalid data length"; break;
        case -9: text = "Invalid number of channels"; break;
        case -10: text = "File error"; break;
        case -11: text = "Stream parameter not set"; break;
        case -12: text = "Feature not enabled"; break;
        default: break;
    }
    return std::string("WebRTC AudioProcessing error: ") + text;
}

int16_t float_to_i16(float x) {
    if (std::isnan(x)) return 0;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    // Rounded to nearest, halves away from zero, without a library call: the fraction left after
    // truncation is exact in single precision, and |y| <= 32767 always fits.
    const float y = x * 32767.0f;
    // For 0.5, y is 16383.5 and r starts at 16383; the fraction of 0.5 then lifts it to 16384.
    int32_t r = static_cast<int32_t>(y);
    const float frac = y - static_cast<float>(r);
    if (frac >= 0.5f)
        ++r;
    else if (frac <= -0.5f)
        --r;
    return static_cast<int16_t>(r);
}

// Returns either a fully configured processor or the text of the first step that failed.
std::variant<EchoCanceller, std::string> new_echo_canceller() {
    using webrtc::AudioProcessing;
    auto fail = [](int code) { return std::string("APM init: ") + apm_error_description(code); };

    // The config takes ownership of each option set with new, so none is deleted here.
    webrtc::Config config;
    // The extended filter (128 ms) and the delay estimator absorb what the delay hint misses.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    config.Set<webrtc::Intelligibility>(new webrtc::Intelligibility(false));

    EchoCanceller ec;
    ec.processor_.reset(AudioProcessing::Create(config));
    if (!ec.processor_) return fail(AudioProcessing::kNullPointerError);
    AudioProcessing& apm = *ec.processor_;

    webrtc::ProcessingConfig pc;
    // Input, output and both reverse streams get the same format, so it must match the
    // StreamConfig used for each frame.
    for (auto& s : pc.streams) s = webrtc::StreamConfig(48000, 1, false);
    int rc = apm.Initialize(pc);
    // Each step runs only while rc is 0, so the first failing code is the one reported and the
    // later steps are skipped.
    if (rc == 0) rc = apm.high_pass_filter()->Enable(true);
    if (rc == 0) rc = apm.echo_cancellation()->enable_drift_compensation(false);
    if (rc == 0) rc = apm.echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
    if (rc == 0) rc = apm.echo_cancellation()->Enable(true);
    if (rc == 0) rc = apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    if (rc == 0) rc = apm.noise_suppression()->Enable(true);
    if (rc == 0) rc = apm.gain_control()->Enable(false);
    if (rc == 0) rc = apm.voice_detection()->Enable(false);
    if (rc == 0) rc = apm.level_estimator()->Enable(false);
    if (rc != 0) return fail(rc);
    return ec;
}

// A short span is padded with zeros up to 480 samples, and only the samples that capture really
// holds are written back.
void echo_cancel_frame(EchoCanceller& ec, std::span<const int16_t> render, std::span<int16_t> capture) {
    const size_t n = kFrameSamples;
    for (size_t i = 0; i < n; ++i) {
        ec.render_buf_[i] = i < render.size() ? i16_to_float(render[i]) : 0.0f;
        ec.capture_buf_[i] = i < capture.size() ? i16_to_float(capture[i]) : 0.0f;
    }
    const webrtc::StreamConfig sc(48000, 1, false);
    const float* rsrc[1] = {ec.render_buf_.data()};
    float* rdst[1] = {ec.render_out_.data()};
    // The far-end frame goes in first, so that the processor knows the signal whose echo it looks
    // for in the capture frame.
    ec.processor_->ProcessReverseStream(rsrc, sc, sc, rdst);
    // This library version processes nothing without a stream delay on every frame.
    ec.processor_->set_stream_delay_ms(ec.delay_ms_);
    const float* csrc[1] = {ec.capture_buf_.data()};
    // Source and destination are the same buffer, so the frame is processed in place.
    float* cdst[1] = {ec.capture_buf_.data()};
    ec.processor_->ProcessStream(csrc, sc, sc, cdst);
    for (size_t i = 0; i < n && i < capture.size(); ++i) capture[i] = float_to_i16(ec.capture_buf_[i]);
}

}  // namespace wyk::recap
