// Speech and the sense sockets: recognition of a sentence spoken by espeak-ng, MP3 answers, and the
// server in process over real sockets (/ws/audio, /ws/camera, the dictation socket, spoken answers on /ws).
#include <sodium.h>

#include <cmath>
#include <future>
#include <random>
#include <set>
#include <sstream>

#include "harness.h"
#include "services/git.h"
#include "services/speech.h"

namespace wyk::backend {
namespace {

using namespace harness;
using namespace std::chrono_literals;

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

// Feeds the PCM in blocks of `block` bytes, as a socket would.
std::vector<speech::Piece> recognise(speech::Recognizer& r, const std::string& pcm, size_t block) {
    std::vector<speech::Piece> out;
    for (size_t at = 0; at < pcm.size(); at += block)
        for (auto& p : r.feed(std::string_view(pcm).substr(at, block))) out.push_back(p);
    if (auto last = r.finish()) out.push_back(*last);
    return out;
}

TEST(Speech, RecognisesTheSpokenSentenceAtBothRates) {
    TempDir dir;
    // 16 kHz in the microphone sense's 256-byte blocks; 48 kHz in dictation's 8192-byte blocks (an odd block
    // size splits samples between calls).
    for (auto [rate, block] : {std::pair{16000, size_t{256}}, std::pair{48000, size_t{8191}}}) {
        std::string why;
        auto r = speech::Recognizer::open(rate, &why);
        ASSERT_TRUE(r) << why;
        auto pieces = recognise(*r, spoken_pcm(dir.path, rate), block);
        std::string finals;
        bool interim = false;
        for (auto& p : pieces) {
            if (p.final) finals += p.text + " ";
            interim |= !p.final;
        }
        EXPECT_GE(words_heard(finals) * 2, words(kSpokenSentence).size()) << rate << " Hz heard: " << finals;
        EXPECT_TRUE(interim) << rate << " Hz: no interim text";
    }
}

// A microphone is opened before anyone speaks: seconds of digital silence (a muted or idle source gives
// exact zeros) come first. The sentence after them is still recognised (at least half its words; the
// fixture's dither makes the exact words vary), and it ends in a final text of its own, not only at finish.
TEST(Speech, SentenceAfterLongSilenceIsRecognised) {
    TempDir dir;
    const std::string sentence = spoken_pcm(dir.path, 48000);
    for (double silence : {0.0, 2.5, 5.0}) {
        std::string why;
        auto r = speech::Recognizer::open(48000, &why);
        ASSERT_TRUE(r) << why;
        std::string pcm(static_cast<size_t>(silence * 48000) * 2, '\0');
        pcm += sentence;
        std::string finals, before_finish;
        for (size_t at = 0; at < pcm.size(); at += 8192)
            for (auto& p : r->feed(std::string_view(pcm).substr(at, 8192)))
                if (p.final) before_finish += p.text + " ";
        finals = before_finish;
        if (auto last = r->finish()) finals += last->text;
        EXPECT_GE(words_heard(finals) * 2, words(kSpokenSentence).size())
            << silence << " s of silence first; heard: " << finals;
        EXPECT_GE(words_heard(before_finish) * 2, words(kSpokenSentence).size())
            << silence << " s of silence first; no final text before finish: " << before_finish;
    }
}

// A real microphone hisses: seconds of faint steady noise (about -80 and -60 dB of full scale) before the
// sentence are not taken for speech, and the sentence is heard.
TEST(Speech, SentenceAfterFaintNoiseIsRecognised) {
    TempDir dir;
    const std::string sentence = spoken_pcm(dir.path, 48000);
    for (double level : {2.0, 30.0}) {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, level);
        std::string pcm;
        for (int i = 0; i < 2 * 48000; ++i) {
            auto s = static_cast<int16_t>(std::lround(noise(random)));
            pcm.append(reinterpret_cast<const char*>(&s), 2);
        }
        pcm += sentence;
        std::string why;
        auto r = speech::Recognizer::open(48000, &why);
        ASSERT_TRUE(r) << why;
        std::string finals;
        for (auto& p : recognise(*r, pcm, 8192))
            if (p.final) finals += p.text + " ";
        EXPECT_GE(words_heard(finals) * 2, words(kSpokenSentence).size()) << "noise " << level << "; heard: " << finals;
    }
}

// Live captions get the audio in the sender's messages, the stored transcript reads it back in chunks of its
// own: the same audio gives the same pieces however it is cut (the decoder was handed each message's
// remainder, and what it heard depended on where the messages ended).
TEST(Speech, SameAudioGivesTheSameTextHoweverItIsCut) {
    TempDir dir;
    std::string pcm(48000 * 2, '\0');
    pcm += spoken_pcm(dir.path, 48000);
    auto pieces = [&](size_t block) {
        std::string why;
        auto r = speech::Recognizer::open(48000, &why);
        EXPECT_TRUE(r) << why;
        std::string out;
        if (r)
            for (auto& p : recognise(*r, pcm, block)) out += (p.final ? "[final] " : "[interim] ") + p.text + "\n";
        return out;
    };
    const std::string whole = pieces(19200);
    EXPECT_NE(whole.find("[final]"), std::string::npos) << whole;
    for (size_t block : {size_t{1920}, size_t{5760}, size_t{8191}}) EXPECT_EQ(pieces(block), whole) << block << "-byte chunks";
}

// A recording opens its microphone and system channels at once, each with a recogniser on its own thread.
// Each decoder used to open its own log file and close the process-wide one another decoder was still
// writing to while loading its model (the heap broke and the stand-in died).
TEST(Speech, RecognisersOpenedTogetherOnSeveralThreads) {
    TempDir dir;
    std::string pcm(48000, '\0');
    pcm += spoken_pcm(dir.path, 48000);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::future<std::string>> heard;
        for (int t = 0; t < 6; ++t)
            heard.push_back(std::async(std::launch::async, [&] {
                std::string why;
                auto r = speech::Recognizer::open(48000, &why);
                if (!r) return "not opened: " + why;
                std::string finals;
                for (auto& p : recognise(*r, pcm, 8192))
                    if (p.final) finals += p.text + " ";
                return finals;
            }));
        for (auto& h : heard) {
            std::string text = h.get();
            EXPECT_GE(words_heard(text) * 2, words(kSpokenSentence).size()) << "round " << round << ": " << text;
        }
    }
}

// Bringing 48 kHz down to the model's 16 kHz: what lies in the model's band passes, what lies above 8 kHz
// is removed instead of folding back into the band (averaging three samples left a 12 kHz tone at a third
// of its level, as a 4 kHz tone).
TEST(Speech, DecimatorKeepsTheBandAndRemovesWhatWouldFold) {
    struct Case {
        double hz, min_gain, max_gain;
    };
    for (auto c : {Case{500, 0.97, 1.03}, Case{3000, 0.97, 1.03}, Case{6000, 0.97, 1.03}, Case{10000, 0, 0.01},
                   Case{12000, 0, 0.01}, Case{15000, 0, 0.01}}) {
        speech::Decimator d(3);
        std::vector<int16_t> out;
        for (int i = 0; i < 48000; ++i)
            d.push(static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * c.hz * i / 48000))), out);
        ASSERT_EQ(out.size(), 16000u);
        double power = 0;
        for (size_t i = 1000; i < out.size(); ++i) power += double(out[i]) * out[i];
        double gain = std::sqrt(power / double(out.size() - 1000)) / (10000 / std::sqrt(2.0));
        EXPECT_GE(gain, c.min_gain) << c.hz << " Hz";
        EXPECT_LE(gain, c.max_gain) << c.hz << " Hz";
    }
}

TEST(Speech, SilenceGivesNoText) {
    std::string why;
    auto r = speech::Recognizer::open(16000, &why);
    ASSERT_TRUE(r) << why;
    EXPECT_TRUE(recognise(*r, std::string(16000 * 2 * 2, '\0'), 256).empty());
}

TEST(Speech, MissingModelIsReportedAndNothingIsRecognised) {
    ScopedEnv env("WYK_SPEECH_MODEL_DIR", "/nonexistent/model");
    std::string why;
    EXPECT_FALSE(speech::Recognizer::open(16000, &why));
    EXPECT_NE(why.find("/nonexistent/model"), std::string::npos) << why;
    EXPECT_FALSE(speech::Recognizer::open(22050, &why));  // not a multiple of 16 kHz

    std::promise<std::string> reason;
    int pieces = 0;
    {
        speech::RecognitionStream s(16000, [&](const speech::Piece&) { ++pieces; },
                                    [&](const std::string& w) { reason.set_value(w); });
        s.feed(std::string(3200, '\1'));
        s.finish();
        auto f = reason.get_future();
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(f.get().empty());
    }
    EXPECT_EQ(pieces, 0);
}

TEST(Speech, SpokenAnswerIsMp3OfTheRightLength) {
    TempDir dir;
    std::string why;
    auto s = speech::speak_mp3("Your meeting starts in ten minutes.", "en", dir.path, &why);
    ASSERT_TRUE(s) << why;
    ASSERT_GT(s->mp3.size(), 1000u);
    // An MPEG audio frame header at the start (no ID3 or info frame first).
    EXPECT_EQ(static_cast<uint8_t>(s->mp3[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(s->mp3[1]) & 0xE0, 0xE0);
    EXPECT_GT(s->duration_ms, 1000);
    EXPECT_LT(s->duration_ms, 6000);
    // 64 kbit/s: the size follows the duration.
    EXPECT_NEAR(static_cast<double>(s->mp3.size()), s->duration_ms * 8.0, s->duration_ms * 8.0 * 0.25);
    EXPECT_TRUE(fs::is_empty(dir.path));  // its work files are gone

    // A text that starts like an option is spoken, not taken as one.
    EXPECT_TRUE(speech::speak_mp3("--version", "en", dir.path, &why)) << why;
    EXPECT_FALSE(speech::speak_mp3("  \n", "en", dir.path, &why));
    EXPECT_FALSE(speech::speak_mp3(std::string(speech::kMaxSpokenText + 1, 'a'), "en", dir.path, &why));
}

TEST(Speech, WavReaderTakesOnlyMono16BitPcm) {
    auto wav = [](uint16_t format, uint16_t channels, uint16_t bits, uint32_t data_size, size_t data_bytes) {
        std::string b = "RIFF____WAVEfmt ";
        auto put16 = [&](uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
        auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xFFFF)), put16(uint16_t(v >> 16)); };
        put32(16), put16(format), put16(channels), put32(22050), put32(44100), put16(2), put16(bits);
        b += "data";
        put32(data_size);
        b += std::string(data_bytes, '\x01');
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<size_t> samples;
    } cases[] = {
        {"plain", wav(1, 1, 16, 8, 8), 4},
        {"streamed (size 0)", wav(1, 1, 16, 0, 6), 3},
        {"size past the end", wav(1, 1, 16, 1000, 4), 2},
        {"stereo", wav(1, 2, 16, 8, 8), std::nullopt},
        {"float", wav(3, 1, 16, 8, 8), std::nullopt},
        {"8-bit", wav(1, 1, 8, 8, 8), std::nullopt},
        {"not RIFF", "hello", std::nullopt},
        {"truncated header", wav(1, 1, 16, 8, 8).substr(0, 30), std::nullopt},
    };
    for (const auto& c : cases) {
        int rate = 0;
        auto got = speech::read_wav_mono16(c.bytes, &rate);
        ASSERT_EQ(got.has_value(), c.samples.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->size(), *c.samples) << c.name;
            EXPECT_EQ(rate, 22050) << c.name;
        }
    }
}

TEST(Speech, LanguagesOfTheModel) {
    for (const char* yes : {"en", "EN", "en-US", "en_GB"}) EXPECT_TRUE(speech::language_supported(yes)) << yes;
    for (const char* no : {"", "e", "fr", "eng", "de-DE", "enx"}) EXPECT_FALSE(speech::language_supported(no)) << no;
}

// ---- The server in process ---------------------------------------------------------------------------------

class VoiceServer : public Served {
protected:
    json call(http::verb method, const std::string& target, const std::string& body = "") {
        return over_http(method, target, body);
    }
    unsigned upgrade_status(const std::string& target, const std::string& origin) {
        return harness::upgrade_status(port, target, origin);
    }

    // Polls the senses hook until the predicate holds (or 5 s pass).
    json senses_until(const std::function<bool(const json&)>& done) {
        json s;
        for (int i = 0; i < 250; ++i) {
            s = call(http::verb::get, "/api/test/voice/senses");
            if (done(s)) break;
            std::this_thread::sleep_for(20ms);
        }
        return s;
    }
};

TEST_F(VoiceServer, SocketsNeedTheTokenAndOurOrigin) {
    const std::string ours = "wykapp://localhost";
    for (const std::string path : {"/ws/audio", "/ws/camera", "/voice/dictation/org1/user1?language=en"}) {
        EXPECT_EQ(upgrade_status(path, ours), 401u) << path;
        EXPECT_EQ(upgrade_status(with_token_query(path), "https://evil.example"), 403u) << path;
        EXPECT_EQ(upgrade_status(with_token_query(path), ours), 101u) << path;
    }
    EXPECT_EQ(upgrade_status(with_token_query("/voice/dictation/a.b/user1"), ours), 400u);
    EXPECT_EQ(upgrade_status(with_token_query("/voice/dictation/org1/user1?language=en;rm"), ours), 400u);
}

TEST_F(VoiceServer, AudioAndCameraArrivePerSession) {
    net::io_context local;
    Ws audio(local), camera(local);
    ASSERT_TRUE(open(audio, with_token_query("/ws/audio")));
    ASSERT_TRUE(open(camera, with_token_query("/ws/camera")));
    audio.binary(true);
    std::string block(256, '\0');
    block[10] = '\x00', block[11] = '\x40';  // one sample of 16384
    for (int i = 0; i < 10; ++i) audio.write(net::buffer(block));

    // A minimal JPEG: start, a frame header of 640 x 480, end.
    const char head[] = "\xFF\xD8\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03";
    std::string jpeg = std::string(head, sizeof head - 1) + std::string(15, '\x01') + "\xFF\xD9";
    std::string b64(sodium_base64_encoded_len(jpeg.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.pop_back();
    for (const std::string& m : {json{{"type", "frame"}, {"data", b64}, {"media_type", "image/jpeg"}}.dump(),
                                 json{{"type", "frame"}, {"data", "bm90IGEganBlZw=="}, {"media_type", "image/jpeg"}}.dump(),
                                 std::string("not json")})
        camera.write(net::buffer(m));

    json s = senses_until([](const json& s) {
        return s["audio"].size() == 1 && s["audio"][0]["bytes"] == 2560 && s["camera"].size() == 1 &&
               s["camera"][0]["frames"].get<int>() + s["camera"][0]["refused"].get<int>() == 3;
    });
    EXPECT_EQ(s["audio"][0]["messages"], 10);
    EXPECT_EQ(s["audio"][0]["peak"], 16384);
    EXPECT_EQ(s["audio"][0]["odd_messages"], 0);
    EXPECT_EQ(s["camera"][0]["frames"], 1);
    EXPECT_EQ(s["camera"][0]["refused"], 2);
    EXPECT_EQ(s["camera"][0]["width"], 640);
    EXPECT_EQ(s["camera"][0]["height"], 480);

    audio.close(websocket::close_code::normal);
    s = senses_until([](const json& s) { return s["audio"][0]["open"] == false; });
    EXPECT_EQ(s["audio"][0]["open"], false);
    EXPECT_EQ(s["camera"][0]["open"], true);
}

// Frames of the wrong shape are refused one by one; the socket and the server stay.
TEST_F(VoiceServer, MalformedCameraFramesAreRefused) {
    net::io_context local;
    Ws camera(local);
    ASSERT_TRUE(open(camera, with_token_query("/ws/camera")));
    for (const json& m : {json{{"type", 1}}, json{{"type", "frame"}, {"media_type", 5}, {"data", "x"}},
                          json{{"type", "frame"}, {"media_type", "image/jpeg"}, {"data", 7}}})
        camera.write(net::buffer(m.dump()));
    json s = senses_until([](const json& s) { return s["camera"].size() == 1 && s["camera"][0]["refused"] == 3; });
    ASSERT_EQ(s["camera"].size(), 1u) << s.dump();
    EXPECT_EQ(s["camera"][0]["refused"], 3);
    EXPECT_EQ(s["camera"][0]["open"], true);
}

// A socket handler that fails on a message loses that message only: the socket and the server go on.
TEST_F(VoiceServer, AFailingSocketHandlerDropsTheMessageOnly) {
    struct Echo : WsHandler {
        std::shared_ptr<WsConnection> conn;
        void on_open(const std::shared_ptr<WsConnection>& c) override { conn = c; }
        void on_text(std::string_view m) override {
            if (m != "ok") throw std::runtime_error("cannot handle this");
            conn->send_text("echo ok");
        }
    };
    app->router.websocket("/ws/test-echo", [](const Request&) { return std::make_shared<Echo>(); });
    net::io_context local;
    Ws ws(local);
    ASSERT_TRUE(open(ws, with_token_query("/ws/test-echo")));
    ws.write(net::buffer(std::string("bad")));
    ws.binary(true);
    ws.write(net::buffer(std::string("binary is ignored")));
    ws.text(true);
    ws.write(net::buffer(std::string("ok")));
    beast::flat_buffer buf;
    beast::get_lowest_layer(ws).expires_after(5s);
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo ok");
}

// Reads text messages until the socket closes; answers them and the close code.
std::pair<std::vector<json>, int> read_until_closed(Ws& ws) {
    std::vector<json> got;
    beast::get_lowest_layer(ws).expires_after(30s);
    for (;;) {
        beast::flat_buffer buf;
        beast::error_code ec;
        ws.read(buf, ec);
        if (ec) return {got, ws.reason().code};
        got.push_back(json::parse(beast::buffers_to_string(buf.data()), nullptr, false));
    }
}

TEST_F(VoiceServer, DictationSendsInterimAndFinalTextThenStops) {
    std::string pcm = spoken_pcm(dir, 48000);
    net::io_context local;
    Ws ws(local);
    ASSERT_TRUE(open(ws, with_token_query("/voice/dictation/org1/user1?language=en-US")));
    ws.binary(true);
    for (size_t at = 0; at < pcm.size(); at += 8192) ws.write(net::buffer(pcm.substr(at, 8192)));
    ws.text(true);
    ws.write(net::buffer(std::string(R"({"type":"end_of_speech"})")));
    auto [messages, code] = read_until_closed(ws);
    EXPECT_EQ(code, 1000);
    ASSERT_FALSE(messages.empty());
    std::string finals;
    int interims = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["type"], "application");
        json inner = json::parse(messages[i]["data"].get<std::string>());
        EXPECT_EQ(inner["type"], "text");
        std::string status = inner["status"];
        if (status == "recognized_user_input") finals += inner["buffer"].get<std::string>() + " ";
        if (status == "interim_user_input") ++interims;
        if (i + 1 == messages.size()) {
            EXPECT_EQ(status, "stop");
        }
    }
    EXPECT_GT(interims, 0);
    EXPECT_GE(words_heard(finals) * 2, words(kSpokenSentence).size()) << finals;
}

TEST_F(VoiceServer, DictationWithoutRecognitionClosesWithoutText) {
    {
        net::io_context local;
        Ws ws(local);
        ASSERT_TRUE(open(ws, with_token_query("/voice/dictation/org1/user1?language=fr")));
        auto [messages, code] = read_until_closed(ws);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(code, 1011);
    }
    ScopedEnv env("WYK_SPEECH_MODEL_DIR", (dir / "no-model").c_str());
    net::io_context local;
    Ws ws(local);
    ASSERT_TRUE(open(ws, with_token_query("/voice/dictation/org1/user1")));
    ws.binary(true);
    ws.write(net::buffer(spoken_pcm(dir, 48000)));
    auto [messages, code] = read_until_closed(ws);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(code, 1011);
}

TEST_F(VoiceServer, SpokenAnswerStreamsMp3AndCountsPlaybackEnds) {
    net::io_context local;
    Ws events(local);
    ASSERT_TRUE(open(events, with_token_query("/ws")));
    for (int i = 0; i < 100 && app->events.client_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    json answer = call(http::verb::post, "/api/test/voice/speak", R"({"text":"Here is your summary for today."})");
    ASSERT_EQ(answer["_status"], 200) << answer.dump();
    std::string mp3, id = answer["stream_id"];
    std::vector<std::string> types;
    beast::get_lowest_layer(events).expires_after(10s);
    while (types.empty() || types.back() != "audio_stream_end") {
        beast::flat_buffer buf;
        events.read(buf);
        json m = json::parse(beast::buffers_to_string(buf.data()));
        types.push_back(m["type"]);
        EXPECT_EQ(m["stream_id"], id);
        if (m["type"] == "audio_stream_chunk") {
            std::string c = m["chunk"], bytes(c.size(), '\0');
            size_t len = 0;
            ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), c.data(),
                                        c.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                      0);
            mp3 += bytes.substr(0, len);
        }
        if (m["type"] == "audio_stream_end") {
            EXPECT_EQ(m["duration_ms"], answer["duration_ms"]);
        }
    }
    EXPECT_EQ(types.front(), "audio_stream_start");
    EXPECT_EQ(types.size(), answer["chunks"].get<size_t>() + 2);
    EXPECT_EQ(mp3.size(), answer["bytes"].get<size_t>());
    EXPECT_EQ(static_cast<uint8_t>(mp3[0]), 0xFF);

    events.write(net::buffer(std::string(R"({"type":"audio_playback_ended"})")));
    json s = senses_until([](const json& s) { return s["playback_ended"] == 1; });
    EXPECT_EQ(s["playback_ended"], 1);

    EXPECT_EQ(call(http::verb::post, "/api/test/voice/speak", R"({"text":""})")["_status"], 422);
    EXPECT_EQ(call(http::verb::post, "/api/test/voice/speak", R"({"text":7})")["_status"], 422);
}

}  // namespace
}  // namespace wyk::backend
