#pragma once
// Spoken answers to the pages: espeak-ng's voice as MP3, pushed on /ws as audio_stream_start, a run of
// audio_stream_chunk (Base64) and audio_stream_end.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace wyk::backend {

struct SpokenStream {
    std::string stream_id;
    size_t bytes = 0;
    size_t chunks = 0;
    int duration_ms = 0;
    std::string mp3;  // the whole clip, as streamed
};

// How the chunks go out: their size, and the wait between two of them (none by default).
struct SpeakPacing {
    size_t chunk_bytes = 12 * 1024;
    int interval_ms = 0;
};

// Blocking (runs espeak-ng): call from a worker thread. Nothing, with the reason in `why`, when the text
// cannot be spoken.
std::optional<SpokenStream> speak_answer(App& app, const std::string& text, std::string_view language,
                                         std::string* why, const SpeakPacing& pacing = {});

}  // namespace wyk::backend
