/*
 * Turns 16-bit mono audio into English text with PocketSphinx, and text into MP3 through espeak-ng
 * and LAME. On the way in, RecognitionStream queues byte chunks for its own thread, which feeds a
 * Recognizer; that joins bytes into samples, brings them down to the model's rate with a Decimator
 * and decodes them in blocks, giving interim and final pieces. The queue and the stop flag are
 * shared under one mutex, while the recognizer belongs to the thread alone. On the way out,
 * speak_mp3 has a WAV file written, reads its samples and encodes them. Failures come back as
 * empty results, with a reason where the caller asks for one.
 */
#include "services/speech.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "core/text.h"
#include "services/process.h"

namespace wyk::backend::speech {

namespace {
constexpr int kModelRate = 16000;
constexpr int kInterimEverySamples = kModelRate * 3 / 10;
constexpr size_t kMaxQueuedBytes = 16u * 1024 * 1024;  // a stream that outruns the decoder loses audio past this

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::filesystem::path model_dir() {
    if (const char* dir = std::getenv("WYK_SPEECH_MODEL_DIR"); dir && *dir) return dir;
    return "/usr/share/pocketsphinx/model/en-us";
}

bool language_supported(std::string_view language) {
    if (language.size() < 2) return false;
    char a = static_cast<char>(std::tolower(static_cast<unsigned char>(language[0])));
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(language[1])));
    // "en", "en-US" and "EN_gb" pass; "eng" does not, since its third character is no separator.
    return a == 'e' && b == 'n' && (language.size() == 2 || language[2] == '-' || language[2] == '_');
}

// ---- Decimator ---------------------------------------------------------------------------------------------

namespace {
// Zeroth-order modified Bessel function, for the Kaiser window.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= x / (2 * k);
        sum += term * term;
    }
    return sum;
}
}  // namespace

Decimator::Decimator(int factor) : factor_(std::max(1, factor)) {
    // With factor 1 the taps and the ring stay empty, and push hands samples straight through.
    if (factor_ == 1) return;
    // Cut-off at the output's Nyquist frequency; 32 taps per kept sample and a Kaiser window (beta 8) give
    // about 80 dB down past the transition, which ends well before anything could fold into the model's band.
    const int n = 32 * factor_ + 1;
    // For 48 kHz input the factor is 3, which gives 97 taps, centre 48 and cut-off 1/3. The odd
    // count provides a true centre tap, and push relies on the symmetry around it.
    const double beta = 8.0, mid = (n - 1) / 2.0, cut = 1.0 / factor_;
    taps_.resize(n);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        double m = i - mid;
        // A sinc: at the centre the formula would be 0/0, so its limit, cut, is used.
        double ideal = m == 0 ? cut : std::sin(M_PI * cut * m) / (M_PI * m);
        double r = (i - mid) / mid;
        taps_[i] = static_cast<float>(ideal * bessel_i0(beta * std::sqrt(1 - r * r)) / bessel_i0(beta));
        total += taps_[i];
    }
    // Scaled to a sum of 1, so a steady level comes out as loud as it went in.
    for (auto& t : taps_) t = static_cast<float>(t / total);
    ring_.assign(2 * taps_.size(), 0.0f);
}

void Decimator::push(int16_t sample, std::vector<int16_t>& out) {
    if (factor_ == 1) {
        out.push_back(sample);
        return;
    }
    const size_t n = taps_.size();
    // Each sample is written twice, n places apart, so the newest n lie in one unbroken run
    // starting at at_. With n = 97 and at_ = 5, slots 5 and 102 are written, at_ becomes 6, and
    // slots 6 to 102 run from oldest to newest.
    ring_[at_] = ring_[at_ + n] = sample;
    at_ = (at_ + 1) % n;
    if (++phase_ < factor_) return;
    phase_ = 0;
    const float* window = ring_.data() + at_;  // oldest to newest; the taps are symmetric
    float acc = 0;
    for (size_t i = 0; i < n; ++i) acc += taps_[i] * window[i];
    // The filter can overshoot the 16-bit range at sharp edges; without the clamp the cast could
    // turn a loud peak into one of the opposite sign.
    out.push_back(static_cast<int16_t>(std::lround(std::clamp(acc, -32768.0f, 32767.0f))));
}

// ---- Recognizer --------------------------------------------------------------------------------------------

struct Recognizer::Impl {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    Decimator decimator{1};
    std::string split_byte;   // half a sample left from the last call
    std::vector<int16_t> block;
    bool spoke = false;       // speech heard since the utterance started
    int since_interim = 0;
    std::string last_interim;

    ~Impl() {
        if (decoder) ps_free(decoder);
        if (config) cmd_ln_free_r(config);
    }

    // The decoder's current hypothesis without surrounding blanks; "" when it has none.
    std::string hypothesis() const {
        const char* text = ps_get_hyp(decoder, nullptr);
        return trim(text ? text : "");
    }

    void end_utterance(std::vector<Piece>& out) {
        // Ending the utterance lets the decoder complete its search, so the text is read after
        // this and before the next start. A new utterance is opened at once because the decoder
        // takes audio only inside one.
        ps_end_utt(decoder);
        std::string text = hypothesis();
        if (!text.empty()) out.push_back({text, true});
        ps_start_utt(decoder);
        spoke = false;
        since_interim = 0;
        last_interim.clear();
    }

    void process(std::vector<Piece>& out) {
        if (block.empty()) return;
        ps_process_raw(decoder, block.data(), block.size(), FALSE, FALSE);
        since_interim += static_cast<int>(block.size());
        block.clear();
        bool in_speech = ps_get_in_speech(decoder) != 0;
        if (in_speech) spoke = true;
        // Silence after speech closes the sentence. Without the test of spoke, the silence before
        // a first word would end an utterance at every block.
        if (!in_speech && spoke) return end_utterance(out);
        // Blocks from feed hold 1600 samples, so the count reaches 4800 (0.3 s) at every third
        // block. A text equal to the last interim one is not sent again.
        if (spoke && since_interim >= kInterimEverySamples) {
            since_interim = 0;
            std::string text = hypothesis();
            if (!text.empty() && text != last_interim) {
                last_interim = text;
                out.push_back({text, false});
            }
        }
    }
};

Recognizer::Recognizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recognizer::~Recognizer() = default;

std::unique_ptr<Recognizer> Recognizer::open(int sample_rate, std::string* why) {
    auto fail = [&](std::string reason) -> std::unique_ptr<Recognizer> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    // The decimator works by whole factors only: 16000, 32000 and 48000 pass (factors 1, 2 and 3),
    // 8000 and 44100 do not.
    if (sample_rate < kModelRate || sample_rate % kModelRate != 0)
        return fail("unsupported sample rate " + std::to_string(sample_rate));
    auto dir = model_dir();
    auto hmm = dir / "en-us", lm = dir / "en-us.lm.bin", dict = dir / "cmudict-en-us.dict";
    for (const auto& p : {hmm, lm, dict}) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) return fail("speech model missing: " + p.string());
    }
    auto impl = std::make_unique<Impl>();
    impl->decimator = Decimator(sample_rate / kModelRate);
    // The library's log is one process-wide file: a decoder given a log file of its own closes the one
    // another decoder may be writing to. It is switched off once, before the first decoder.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    // Speech starts where a band of the spectrum rises this far (natural log) above its noise floor: at the
    // library's 2.0 faint steady noise (a microphone's hiss) passed for speech, the utterance began in the
    // noise and the sentence after it was misheard.
    impl->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                               dict.c_str(), "-vad_threshold", "3.5", nullptr);
    if (!impl->config) return fail("speech model settings refused");
    impl->decoder = ps_init(impl->config);
    if (!impl->decoder) return fail("speech model could not be loaded from " + dir.string());
    if (ps_start_utt(impl->decoder) < 0) return fail("speech decoder did not start");
    return std::unique_ptr<Recognizer>(new Recognizer(std::move(impl)));
}

std::vector<Piece> Recognizer::feed(std::string_view bytes) {
    std::vector<Piece> out;
    Impl& s = *impl_;
    // Declared outside the if because bytes may become a view into it and is read until the loop
    // ends.
    std::string joined;
    if (!s.split_byte.empty()) {
        joined = s.split_byte;
        joined.append(bytes);
        bytes = joined;
        s.split_byte.clear();
    }
    size_t whole = bytes.size() / 2 * 2;
    // Of 5 bytes, 4 make two samples and the fifth waits here to lead the next call.
    if (whole < bytes.size()) s.split_byte.assign(bytes.substr(whole));
    constexpr size_t kBlock = 1600;  // 100 ms at the model's rate: what the decoder gets at once
    for (size_t i = 0; i < whole; i += 2) {
        auto lo = static_cast<uint8_t>(bytes[i]), hi = static_cast<uint8_t>(bytes[i + 1]);
        s.decimator.push(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))), s.block);
        if (s.block.size() >= kBlock) s.process(out);
    }
    // A partial block waits for the next call: the decoder always gets whole blocks, so the same audio gives
    // the same text however a socket or a file reader cuts it.
    return out;
}

std::optional<Piece> Recognizer::finish() {
    std::vector<Piece> out;
    // The partial block left by feed is decoded first. If that already meets silence after speech,
    // the utterance is closed and its final text is returned from here; otherwise it is closed
    // below, and an interim piece from this step is dropped in favour of the final one.
    impl_->process(out);
    for (auto& p : out)
        if (p.final) return p;
    out.clear();
    impl_->end_utterance(out);
    for (auto& p : out)
        if (p.final) return p;
    return std::nullopt;
}

// ---- RecognitionStream -------------------------------------------------------------------------------------

RecognitionStream::RecognitionStream(int sample_rate, OnPiece on_piece, OnUnavailable on_unavailable,
                                     std::chrono::milliseconds idle_end)
    : sample_rate_(sample_rate), idle_end_(idle_end), on_piece_(std::move(on_piece)), on_unavailable_(std::move(on_unavailable)) {
    thread_ = std::thread([this] { run(); });
}

RecognitionStream::~RecognitionStream() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that run cannot miss it between testing its condition and going
        // to sleep. Items still queued are dropped along with their callbacks, and the join waits
        // for the one in work. Because of that join, the object must not be destroyed from one of
        // its own callbacks.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RecognitionStream::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (queued_bytes_ + bytes.size() > kMaxQueuedBytes) return;
        queue_.push_back({std::string(bytes), {}});
        queued_bytes_ += bytes.size();
    }
    wake_.notify_one();
}

void RecognitionStream::finish(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        // Empty audio marks the request to finish; feed turns empty input away, so the two cannot
        // be confused. Standing behind earlier audio in the queue, it is reached only once that
        // audio has been decoded.
        queue_.push_back({{}, std::move(then)});
    }
    wake_.notify_one();
}

void RecognitionStream::run() {
    std::string why;
    // Loading the model on this thread keeps the constructor from waiting for it. When opening
    // fails the queue is no longer read, so callbacks given to finish are not called;
    // on_unavailable_ is the signal instead.
    auto recognizer = Recognizer::open(sample_rate_, &why);
    if (!recognizer) {
        if (on_unavailable_) on_unavailable_(why);
        return;
    }
    bool heard = false;  // audio fed since the utterance last ended here
    for (;;) {
        Item item;
        bool idle = false;
        {
            std::unique_lock lock(mutex_);
            auto ready = [&] { return stopping_ || !queue_.empty(); };
            // The timeout is armed only after audio, so a stream gone quiet is finished once and
            // then sleeps until there is work. wait_for gives false when the time ran out with
            // nothing queued.
            if (heard && idle_end_.count() > 0)
                idle = !wake_.wait_for(lock, idle_end_, ready);
            else
                wake_.wait(lock, ready);
            if (stopping_) return;
            if (!idle) {
                item = std::move(queue_.front());
                queue_.pop_front();
                queued_bytes_ -= item.audio.size();
            }
        }
        if (idle || item.audio.empty()) {
            heard = false;
            // The last text is handed over before the item's callback runs, so that callback marks
            // the end of the results. Both are called without the mutex held and may therefore
            // call feed or finish.
            if (auto last = recognizer->finish(); last && on_piece_) on_piece_(*last);
            if (item.then) item.then();
            continue;
        }
        heard = true;
        for (const auto& piece : recognizer->feed(item.audio))
            if (on_piece_) on_piece_(piece);
    }
}

// ---- Speaking ----------------------------------------------------------------------------------------------

std::optional<std::vector<int16_t>> read_wav_mono16(const std::string& bytes, int* sample_rate) {
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    bool format_ok = false;
    int rate = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        std::string id = bytes.substr(at, 4);
        uint64_t size = u32(at + 4);
        size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            // Only uncompressed samples are taken: format 1 (PCM), one channel, 16 bits each.
            format_ok = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
            rate = static_cast<int>(u32(body + 4));
        } else if (id == "data") {
            // The format has to come before the data, as the samples cannot be read without it.
            // Refusing a rate of 0 also protects the division in speak_mp3.
            if (!format_ok || rate <= 0) return std::nullopt;
            // A streamed file may give a size of 0 or past the end: take what is there.
            uint64_t avail = bytes.size() - body;
            if (size == 0 || size > avail) size = avail;
            // An odd last byte is left out. The bytes are copied as they stand, which gives the
            // right values on a little-endian machine.
            std::vector<int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
            if (sample_rate) *sample_rate = rate;
            return samples;
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string encode_mp3(const std::vector<int16_t>& samples, int sample_rate) {
    lame_global_flags* gf = lame_init();
    if (!gf) return {};
    lame_set_num_channels(gf, 1);
    lame_set_in_samplerate(gf, sample_rate);
    lame_set_mode(gf, MONO);
    lame_set_brate(gf, 64);
    lame_set_quality(gf, 5);
    lame_set_bWriteVbrTag(gf, 0);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return {};
    }
    std::string out;
    constexpr size_t kChunk = 8192;
    // Room for LAME's worst case, 1.25 times the samples plus 7200 bytes: 17440 here. The flush at
    // the end needs the 7200 too.
    std::vector<unsigned char> buf(kChunk * 5 / 4 + 7200);
    for (size_t at = 0; at < samples.size(); at += kChunk) {
        int n = static_cast<int>(std::min(kChunk, samples.size() - at));
        int wrote = lame_encode_buffer(gf, samples.data() + at, samples.data() + at, n, buf.data(),
                                       static_cast<int>(buf.size()));
        if (wrote < 0) {
            lame_close(gf);
            return {};
        }
        out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(wrote));
    }
    // LAME holds samples back between calls; without the flush the end of the speech would be
    // missing.
    int wrote = lame_encode_flush(gf, buf.data(), static_cast<int>(buf.size()));
    if (wrote > 0) out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(wrote));
    lame_close(gf);
    return out;
}

std::optional<SpokenAudio> speak_mp3(const std::string& text, std::string_view language,
                                     const std::filesystem::path& work_dir, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<SpokenAudio> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return fail("nothing to say");
    if (text.size() > kMaxSpokenText) return fail("text too long to speak");
    std::string voice = language.size() >= 2 && (language.substr(0, 2) == "fr" || language.substr(0, 2) == "FR")
                            ? "fr"
                            : "en-us";
    std::error_code ec;
    std::filesystem::create_directories(work_dir, ec);
    // The text goes through a file, never the command line; names are random so calls do not meet.
    std::string stem = "speak-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
    auto txt = work_dir / (stem + ".txt"), wav = work_dir / (stem + ".wav");
    {
        // The enclosing scope closes the stream, so the buffered text has gone to the file before
        // espeak-ng opens it.
        std::ofstream out(txt, std::ios::binary);
        out << text;
        if (!out) return fail("cannot write the text to speak");
    }
    ProcessResult r = run_process({"espeak-ng", "-v", voice, "-w", wav.string(), "-f", txt.string()}, 30000);
    // Read and removed before the exit code is looked at, so a failed run is cleaned up as well. A
    // WAV file that was never written reads as an empty string and is refused further down.
    std::string wav_bytes = read_all(wav);
    std::filesystem::remove(txt, ec);
    std::filesystem::remove(wav, ec);
    if (r.exit_code != 0) return fail("espeak-ng failed (exit " + std::to_string(r.exit_code) + ")");
    int rate = 0;
    auto samples = read_wav_mono16(wav_bytes, &rate);
    if (!samples || samples->empty()) return fail("espeak-ng gave no audio");
    SpokenAudio spoken;
    spoken.mp3 = encode_mp3(*samples, rate);
    if (spoken.mp3.empty()) return fail("MP3 encoding failed");
    // Multiplied before dividing so that fractions of a second survive: 33075 samples at 22050 Hz
    // give 1500 ms.
    spoken.duration_ms = static_cast<int>(samples->size() * 1000 / static_cast<size_t>(rate));
    return spoken;
}

}  // namespace wyk::backend::speech
