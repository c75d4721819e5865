// The agent's senses and voice: /ws/audio (16 kHz PCM from the microphone sense), /ws/camera (JPEG frames),
// the dictation socket of the cloud AI service (/voice/dictation/{org}/{user}) recognising what it hears, and
// spoken answers pushed on /ws. What each sense socket received is kept per session for the test hooks.
// Recognised and dictated text never goes to the log.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/recap_streams.h"
#include "services/speech.h"
#include "services/speech_answer.h"

namespace wyk::backend {

namespace {

// Receives audio and camera frames over WebSockets and turns dictated speech into text messages.
// The two sense handlers only measure what arrives: each adds a session to a shared SenseRecord
// when constructed, updates it by id and marks it closed at the end. Dictation instead feeds its
// audio to a recognition stream, whose callbacks write back to the socket. The register function
// creates the record and shares it with the sockets, the playback event and the test route that
// reports it.
constexpr size_t kMaxFrameText = 4 * 1024 * 1024;
constexpr int kDictationRate = 48000;

// Width and height from a JPEG's start-of-frame marker; nothing when the bytes are not a whole JPEG.
std::optional<std::pair<int, int>> jpeg_size(std::string_view b) {
    // Goes through uint8_t because char may be signed, and 0xFF would then compare as -1.
    auto at = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8 || at(b.size() - 2) != 0xFF || at(b.size() - 1) != 0xD9)
        return std::nullopt;
    // Walks the segments that follow the two-byte start marker. The bound keeps the furthest read,
    // at i + 8, inside the data.
    for (size_t i = 2; i + 9 < b.size();) {
        if (at(i) != 0xFF) return std::nullopt;
        uint8_t marker = at(i + 1);
        size_t len = static_cast<size_t>(at(i + 2)) << 8 | at(i + 3);
        // C4, C8 and CC lie in the same range but are not frame headers, so they are skipped like
        // other segments.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The height comes first in the segment, and the pair is returned as width, height. Bytes
        // 02 80 give 2 * 256 + 128 = 640.
        if (sof) return std::make_pair(int(at(i + 7)) << 8 | at(i + 8), int(at(i + 5)) << 8 | at(i + 6));
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        i += 2 + len;
    }
    return std::nullopt;
}

// Closed sessions stay in the record with their totals. The id must remain the first member,
// because new entries are made from a braced id alone.
struct AudioSession {
    int id = 0;
    bool open = true;
    uint64_t messages = 0, bytes = 0, odd_messages = 0;
    int peak = 0;  // largest sample magnitude seen
};

// Width, height and last_bytes describe the latest accepted frame; a refused one leaves them as
// they were.
struct CameraSession {
    int id = 0;
    bool open = true;
    uint64_t frames = 0, refused = 0;
    int width = 0, height = 0;
    size_t last_bytes = 0;
};

// What the sense sockets received, per session, for the test hooks.
struct SenseRecord {
    // Guards the id counter and both lists. The playback count is atomic and is changed without
    // it.
    std::mutex mutex;
    // Audio and camera sessions draw from the same counter, so an id is unique across both lists.
    int next_id = 1;
    std::vector<AudioSession> audio;
    std::vector<CameraSession> camera;
    std::atomic<uint64_t> playback_ended{0};
};

// Keeps the session's id rather than a pointer to its entry, since the vector may move its entries
// as it grows.
class AudioSense : public WsHandler {
public:
    explicit AudioSense(std::shared_ptr<SenseRecord> record) : record_(std::move(record)) {
        std::lock_guard lock(record_->mutex);
        id_ = record_->next_id++;
        record_->audio.push_back({id_});
    }
    void on_open(const std::shared_ptr<WsConnection>&) override { log_info("audio sense connected"); }
    void on_binary(std::string_view data) override {
        int peak = 0;
        // Reads 16-bit little-endian samples and leaves out an odd last byte. Bytes 00 80 make
        // -32768, whose magnitude 32768 still fits in the int.
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            int s = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(data[i]) |
                                                               static_cast<uint8_t>(data[i + 1]) << 8));
            peak = std::max(peak, std::abs(s));
        }
        // The peak is worked out before locking, so other sessions wait only for the short update.
        std::lock_guard lock(record_->mutex);
        for (auto& s : record_->audio)
            if (s.id == id_) {
                s.messages++;
                s.bytes += data.size();
                if (data.size() % 2) s.odd_messages++;
                s.peak = std::max(s.peak, peak);
            }
    }
    void on_close() override {
        std::lock_guard lock(record_->mutex);
        for (auto& s : record_->audio)
            if (s.id == id_) {
                s.open = false;
                log_info("audio sense closed after " + std::to_string(s.bytes) + " bytes");
            }
    }

private:
    std::shared_ptr<SenseRecord> record_;
    int id_ = 0;
};

// Counts a message as a frame only if a size could be read from its JPEG; everything else counts
// as refused, and the socket stays open.
class CameraSense : public WsHandler {
public:
    explicit CameraSense(std::shared_ptr<SenseRecord> record) : record_(std::move(record)) {
        std::lock_guard lock(record_->mutex);
        id_ = record_->next_id++;
        record_->camera.push_back({id_});
    }
    void on_open(const std::shared_ptr<WsConnection>&) override { log_info("camera sense connected"); }
    void on_text(std::string_view message) override {
        std::optional<std::pair<int, int>> size;
        size_t bytes = 0;
        // The limit applies to the whole JSON text, before Base64 decoding. A longer message is
        // not parsed and ends up as refused.
        if (message.size() <= kMaxFrameText) {
            // Parsing without exceptions yields a discarded value for bad JSON, which fails the
            // object test.
            json m = json::parse(message, nullptr, false);
            if (m.is_object() && text_member(m, "type") == "frame" && text_member(m, "media_type") == "image/jpeg" &&
                m.contains("data") && m["data"].is_string()) {
                if (auto jpeg = from_base64(m["data"].get<std::string>())) {
                    size = jpeg_size(*jpeg);
                    bytes = jpeg->size();
                }
            }
        }
        std::lock_guard lock(record_->mutex);
        for (auto& s : record_->camera) {
            if (s.id != id_) continue;
            // An empty size covers each way to fail: too long, not JSON, another type, bad Base64
            // or no readable JPEG.
            if (!size) {
                s.refused++;
                continue;
            }
            s.frames++;
            s.width = size->first;
            s.height = size->second;
            s.last_bytes = bytes;
        }
    }
    void on_close() override {
        std::lock_guard lock(record_->mutex);
        for (auto& s : record_->camera)
            if (s.id == id_) {
                s.open = false;
                log_info("camera sense closed after " + std::to_string(s.frames) + " frames");
            }
    }

private:
    std::shared_ptr<SenseRecord> record_;
    int id_ = 0;
};

// The dictation service: 48 kHz PCM in, {"type":"application"} texts out; "end_of_speech" ends it with a
// "stop" and a normal close. Without a model for the language, or when the model cannot load, it says so
// in the log and closes with 1011: no text is ever invented.
class Dictation : public WsHandler, public std::enable_shared_from_this<Dictation> {
public:
    explicit Dictation(std::string language) : language_(std::move(language)) {}
    // Covers a handler that is destroyed without on_close; after on_close there is no stream left
    // and this does nothing.
    ~Dictation() override { retire(); }
    // A close reason the page shows: in the dictation's language, which is the interface's (a socket's
    // opening names no Accept-Language of the page's own).
    std::string said(std::string_view text) const { return language_ == "fr" ? french_text(text) : std::string(text); }

    void on_open(const std::shared_ptr<WsConnection>& conn) override {
        conn_ = conn;
        // Leaves stream_ null, so audio that still arrives is only counted and "end_of_speech" is
        // ignored.
        if (!speech::language_supported(language_)) {
            log_warn("dictation: no speech model for language " + language_);
            conn->close_with(1011, said("No speech recognition for this language"));
            return;
        }
        log_info("dictation connected (" + language_ + ")");
        // The callbacks hold a weak connection and a shared counter, never this, because the
        // stream can outlive the handler once retire has handed it to another thread.
        std::weak_ptr<WsConnection> weak = conn;
        auto finals = finals_;
        // Translated now, because the callback must not reach back into the handler for its
        // language.
        std::string unavailable = said("Speech recognition unavailable");
        stream_ = std::make_unique<speech::RecognitionStream>(
            kDictationRate,
            [weak, finals](const speech::Piece& piece) {
                // Only final pieces count towards the total logged at the close; interim ones are
                // sent but not counted.
                if (piece.final) ++*finals;
                if (auto c = weak.lock()) c->send_text(application(piece.final ? "recognized_user_input" : "interim_user_input", piece.text));
            },
            [weak, unavailable](const std::string& why) {
                log_error("dictation: speech recognition unavailable: " + why);
                if (auto c = weak.lock()) c->close_with(1011, unavailable);
            });
    }
    void on_binary(std::string_view data) override {
        bytes_ += data.size();
        if (stream_ && !ended_) stream_->feed(data);
    }
    void on_text(std::string_view message) override {
        json m = json::parse(message, nullptr, false);
        // Ignores other messages, a repeated end and an end without a stream.
        if (!m.is_object() || text_member(m, "type") != "end_of_speech" || ended_ || !stream_) return;
        // Set before finish, so no later audio is fed to a stream that is ending.
        ended_ = true;
        std::weak_ptr<WsConnection> weak = conn_;
        stream_->finish([weak] {
            if (auto c = weak.lock()) {
                // The "stop" has to go out before the close, or the page would not receive it.
                c->send_text(application("stop", ""));
                c->close_with(1000, "");
            }
        });
    }
    void on_close() override {
        log_info("dictation closed after " + std::to_string(bytes_) + " bytes, " + std::to_string(*finals_) +
                 " final text(s)");
        retire();
    }

    static std::string application(const std::string& status, const std::string& text) {
        // The inner object is sent as a string, so the receiver parses twice: first the message,
        // then its "data".
        json inner{{"type", "text"}, {"status", status}, {"buffer", text}};
        return json{{"type", "application"}, {"data", inner.dump()}}.dump();
    }

private:
    // The decoder may be loading its model: let it finish on a thread of its own rather than here.
    void retire() {
        // Moving the stream into the thread's closure makes its destructor run there, so the
        // caller does not wait. It also leaves stream_ null, which makes a second call harmless.
        if (stream_) std::thread([s = std::move(stream_)] {}).detach();
    }

    std::string language_;
    std::weak_ptr<WsConnection> conn_;
    std::unique_ptr<speech::RecognitionStream> stream_;
    // Shared with the recognition callback, which may still count after this handler is gone.
    std::shared_ptr<std::atomic<int>> finals_ = std::make_shared<std::atomic<int>>(0);
    uint64_t bytes_ = 0;
    bool ended_ = false;
};

// Accepts 1 to 16 letters, digits, "-" or "_": "en-US" passes, "en/US" does not.
bool valid_language(std::string_view l) {
    if (l.empty() || l.size() > 16) return false;
    for (char c : l)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

void register_voice_routes(App& app) {
    // Only a negative result is a failure; libsodium returns 1 when it was already started.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    // The lambdas below each hold a reference, which keeps the record alive after this function
    // returns.
    auto record = std::make_shared<SenseRecord>();

    app.router.websocket("/ws/audio", [record](const Request&) -> std::shared_ptr<WsHandler> {
        return std::make_shared<AudioSense>(record);
    });
    app.router.websocket("/ws/camera", [record](const Request&) -> std::shared_ptr<WsHandler> {
        return std::make_shared<CameraSense>(record);
    });
    app.router.websocket("/voice/dictation/{org}/{user}", [](const Request& req) -> std::shared_ptr<WsHandler> {
        // Throwing here refuses the request before a handler exists.
        if (!valid_recap_id(req.param("org")) || !valid_recap_id(req.param("user")))
            throw HttpError(400, "Invalid organisation or user id");
        std::string language = req.query_param("language");
        if (language.empty()) language = "en";
        if (!valid_language(language)) throw HttpError(400, "Invalid language");
        return std::make_shared<Dictation>(language);
    });

    app.events.on("audio_playback_ended", [record](const json&, WsConnection&) {
        record->playback_ended++;
        log_info("audio playback ended");
    });

    // The sockets and the playback count above work without test hooks; only the routes below
    // depend on them.
    if (!app.config.test_hooks) return;

    app.router.get("/api/test/voice/senses", [record](const Request&) {
        // One lock covers both lists, so they are reported as they stood at the same moment.
        std::lock_guard lock(record->mutex);
        json audio = json::array(), camera = json::array();
        for (const auto& s : record->audio)
            audio.push_back({{"id", s.id}, {"open", s.open}, {"messages", s.messages}, {"bytes", s.bytes},
                             {"odd_messages", s.odd_messages}, {"peak", s.peak}});
        for (const auto& s : record->camera)
            camera.push_back({{"id", s.id}, {"open", s.open}, {"frames", s.frames}, {"refused", s.refused},
                              {"width", s.width}, {"height", s.height}, {"last_bytes", s.last_bytes}});
        return Response::json_body({{"audio", audio}, {"camera", camera}, {"playback_ended", record->playback_ended.load()}});
    });
    app.router.post(
        "/api/test/voice/speak",
        [&app](const Request& req) {
            Fields body = req.fields();
            std::string text = body.required_text("text", speech::kMaxSpokenText);
            std::string language = body.text("language", 16).value_or("en");
            // paced as an answer being spoken: chunks of this size, this far apart
            SpeakPacing pacing;
            // Clamped as 64-bit values before the narrowing casts: a chunk size of 100 becomes
            // 512, and a missing one 12288. The interval stays between 0 and 2000 ms.
            pacing.chunk_bytes = static_cast<size_t>(std::clamp<int64_t>(body.integer("chunk_bytes").value_or(12 * 1024), 512, 64 * 1024));
            pacing.interval_ms = static_cast<int>(std::clamp<int64_t>(body.integer("chunk_interval_ms").value_or(0), 0, 2000));
            std::string why;
            auto s = speak_answer(app, text, language, &why, pacing);
            // An empty result means nothing was spoken, and the reason is passed on to the caller.
            if (!s) throw HttpError(422, "Cannot speak: " + why);
            return Response::json_body({{"stream_id", s->stream_id}, {"bytes", s->bytes}, {"chunks", s->chunks},
                                        {"duration_ms", s->duration_ms}});
        },
        RouteOptions(Access::Token, Work::Blocking));
}

}  // namespace wyk::backend
