#pragma once
// Speech for the stand-in: recognition of 16-bit mono PCM with PocketSphinx's English model, and spoken
// answers from espeak-ng encoded as MP3 with LAME. Recognised text is never logged.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wyk::backend::speech {

// One result of recognition: the running guess of the utterance under way (interim) or its end (final).
struct Piece {
    std::string text;
    bool final = false;
};

// The model folder: WYK_SPEECH_MODEL_DIR when set, else Debian's en-us model.
std::filesystem::path model_dir();

// True for the languages the model understands ("en", "en-US", "en_GB", ...).
bool language_supported(std::string_view language);

// Brings samples at a whole multiple of the model's rate down to it: a windowed-sinc low-pass (nothing above
// the model's band folds back into it) keeping one sample in `factor`. Its state runs across calls, so the
// output does not depend on how the input is split.
class Decimator {
public:
    explicit Decimator(int factor);
    void push(int16_t sample, std::vector<int16_t>& out);
    int factor() const { return factor_; }

private:
    int factor_;
    std::vector<float> taps_;
    std::vector<float> ring_;  // the last taps_.size() samples, twice, so a window is one contiguous run
    size_t at_ = 0;
    int phase_ = 0;
};

// A synchronous recogniser; feed it samples at the rate it was opened with (16000 or a multiple of it,
// brought down to 16 kHz by a Decimator).
class Recognizer {
public:
    // The loaded model, or nothing with the reason in `why`.
    static std::unique_ptr<Recognizer> open(int sample_rate, std::string* why);
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Little-endian signed 16-bit samples (a split sample is kept for the next call). Returns the interim
    // guesses (at most one every ~300 ms of audio, only when it changed) and the final text of each
    // utterance that ended in silence.
    std::vector<Piece> feed(std::string_view bytes);
    // Ends the utterance under way; its final text when anything was recognised.
    std::optional<Piece> finish();

private:
    struct Impl;
    explicit Recognizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A recogniser on its own thread, for sockets: feed() and finish() never block on the model. The model is
// loaded on that thread; when it cannot be, `on_unavailable` is called once with the reason and nothing is
// recognised. Callbacks run on that thread. With `idle_end`, an utterance also ends when no audio came for
// that long (a source that sends nothing while it is quiet).
class RecognitionStream {
public:
    using OnPiece = std::function<void(const Piece&)>;
    using OnUnavailable = std::function<void(const std::string& why)>;
    RecognitionStream(int sample_rate, OnPiece on_piece, OnUnavailable on_unavailable,
                      std::chrono::milliseconds idle_end = std::chrono::milliseconds(0));
    ~RecognitionStream();  // stops the thread; what was queued and not yet decoded is dropped
    RecognitionStream(const RecognitionStream&) = delete;
    RecognitionStream& operator=(const RecognitionStream&) = delete;

    void feed(std::string_view bytes);
    // Ends the current utterance (its final piece follows) and lets the stream go on with the next one;
    // `then` runs on the stream's thread once that is done (not when the model is unavailable).
    void finish(std::function<void()> then = {});

private:
    void run();
    int sample_rate_;
    std::chrono::milliseconds idle_end_;
    OnPiece on_piece_;
    OnUnavailable on_unavailable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    struct Item {
        std::string audio;  // empty: finish
        std::function<void()> then;
    };
    std::deque<Item> queue_;
    size_t queued_bytes_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

struct SpokenAudio {
    std::string mp3;
    int duration_ms = 0;
};

// The longest text spoken at once.
constexpr size_t kMaxSpokenText = 4000;

// Speaks the text with espeak-ng (voice from the language, English by default) and encodes it as MP3.
// Nothing, with the reason in `why`, when the text is empty or too long or a program fails.
std::optional<SpokenAudio> speak_mp3(const std::string& text, std::string_view language,
                                     const std::filesystem::path& work_dir, std::string* why);

// Mono 16-bit PCM to a constant-rate MP3 stream.
std::string encode_mp3(const std::vector<int16_t>& samples, int sample_rate);

// The samples of a classic PCM WAV file (16-bit mono); nothing when it is not one.
std::optional<std::vector<int16_t>> read_wav_mono16(const std::string& bytes, int* sample_rate);

}  // namespace wyk::backend::speech
