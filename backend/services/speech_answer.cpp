/*
 * Synthesises the whole clip before broadcasting, so a failed synthesis sends no event and a
 * successful one goes out as start, ordered chunks and end.
 */
#include "services/speech_answer.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/text.h"
#include "services/speech.h"

namespace wyk::backend {

namespace {

// Atomic because answers may be spoken on several worker threads at once.
std::atomic<uint64_t> g_stream_counter{0};

}  // namespace

std::optional<SpokenStream> speak_answer(App& app, const std::string& text, std::string_view language,
                                         std::string* why, const SpeakPacing& pacing) {
    auto spoken = speech::speak_mp3(text, language, app.config.data_path / "tmp", why);
    if (!spoken) return std::nullopt;
    SpokenStream s;
    s.stream_id = "speech-" + std::to_string(++g_stream_counter) + "-" + std::to_string(randombytes_random());
    s.bytes = spoken->mp3.size();
    s.duration_ms = spoken->duration_ms;
    app.events.broadcast("audio_stream_start", {{"stream_id", s.stream_id}});
    // A chunk size of 0 would keep the loop below from advancing, so it falls back to 12 KiB. A
    // clip of 30000 bytes then goes out as 12288, 12288 and 5424.
    const size_t size = pacing.chunk_bytes > 0 ? pacing.chunk_bytes : 12 * 1024;
    for (size_t at = 0; at < spoken->mp3.size(); at += size, ++s.chunks) {
        if (at > 0 && pacing.interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pacing.interval_ms));
        app.events.broadcast("audio_stream_chunk", {{"stream_id", s.stream_id},
                                                    {"chunk", to_base64(std::string_view(spoken->mp3).substr(at, size))}});
    }
    app.events.broadcast("audio_stream_end", {{"stream_id", s.stream_id}, {"duration_ms", s.duration_ms}});
    // Moved only now, since the loop above still reads the clip.
    s.mp3 = std::move(spoken->mp3);
    return s;
}

}  // namespace wyk::backend
