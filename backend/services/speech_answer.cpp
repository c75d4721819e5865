#include "services/speech_answer.h"

#include <sodium.h>

#include <atomic>

#include "core/text.h"
#include "services/speech.h"

namespace wyk::backend {

namespace {

constexpr size_t kChunkBytes = 12 * 1024;  // MP3 bytes per audio_stream_chunk

std::atomic<uint64_t> g_stream_counter{0};

}  // namespace

std::optional<SpokenStream> speak_answer(App& app, const std::string& text, std::string_view language,
                                         std::string* why) {
    auto spoken = speech::speak_mp3(text, language, app.config.data_path / "tmp", why);
    if (!spoken) return std::nullopt;
    SpokenStream s;
    s.stream_id = "speech-" + std::to_string(++g_stream_counter) + "-" + std::to_string(randombytes_random());
    s.bytes = spoken->mp3.size();
    s.duration_ms = spoken->duration_ms;
    app.events.broadcast("audio_stream_start", {{"stream_id", s.stream_id}});
    for (size_t at = 0; at < spoken->mp3.size(); at += kChunkBytes, ++s.chunks)
        app.events.broadcast("audio_stream_chunk", {{"stream_id", s.stream_id},
                                                    {"chunk", to_base64(std::string_view(spoken->mp3).substr(at, kChunkBytes))}});
    app.events.broadcast("audio_stream_end", {{"stream_id", s.stream_id}, {"duration_ms", s.duration_ms}});
    return s;
}

}  // namespace wyk::backend
