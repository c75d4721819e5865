// Recorded voice messages: the page uploads the recording and gets the address that the user message
// carries as `audio_url`; the bubble's player loads it from there (with the token as a query parameter).
#include <fstream>
#include <sys/stat.h>

#include "core/log.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/voice_messages.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// Stores uploaded recordings as files under the data folder and serves them back by name. An
// upload is matched against a table of media types, checked for size, written to a temporary file
// and renamed to a random name. The download route turns that name's extension back into a media
// type through the same table, so both directions depend on its rows.
constexpr size_t kMaxRecordingBytes = 25 * 1024 * 1024;

struct Kind {
    const char* media_type;
    const char* extension;
};
// Two media types share "wav"; a lookup by extension takes the first row, so a recording sent as
// audio/x-wav is served as audio/wav.
const Kind kKinds[] = {{"audio/webm", "webm"}, {"audio/ogg", "ogg"}, {"audio/wav", "wav"}, {"audio/x-wav", "wav"},
                       {"audio/mpeg", "mp3"},  {"audio/mp4", "m4a"}};

// Null means an unknown extension. The download route assigns the result to a string, so the names
// that valid_voice_message_name accepts must keep to the extensions in this table.
const char* media_type_of(const std::string& extension) {
    for (const auto& k : kKinds)
        if (extension == k.extension) return k.media_type;
    return nullptr;
}

}  // namespace

void register_voice_message_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);

    // The body is the recording itself; its Content-Type names the format.
    app.router.post(
        "/api/voice-messages",
        [&app](const Request& req) {
            std::string type = to_lower(req.header("content-type"));
            // Drops parameters: "audio/webm; codecs=opus" becomes "audio/webm".
            type = type.substr(0, type.find(';'));
            while (!type.empty() && type.back() == ' ') type.pop_back();
            const Kind* kind = nullptr;
            for (const auto& k : kKinds)
                if (type == k.media_type) kind = &k;
            if (!kind) throw HttpError(415, "Unsupported recording type (webm, ogg, wav, mp3 or m4a)");
            if (req.body.empty()) throw HttpError(422, "The recording is empty");
            if (req.body.size() > kMaxRecordingBytes) throw HttpError(413, "The recording is too large");
            fs::path folder = app.config.data_path / "voice-messages";
            std::error_code ec;
            // The error is not looked at here; a missing folder shows up as a failed write below.
            fs::create_directories(folder, ec);
            ::chmod(folder.c_str(), 0700);
            std::string name = random_hex(16) + "." + kind->extension;
            // The temporary file lies in the same folder, so the rename stays within one file
            // system and the final name never shows a half-written recording.
            fs::path tmp = folder / ("." + name + ".part");
            {
                // The inner block closes the stream, and so flushes it, before the file is
                // renamed.
                std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
                out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
                if (!out) {
                    fs::remove(tmp, ec);
                    throw HttpError(500, "Could not store the recording");
                }
            }
            ::chmod(tmp.c_str(), 0600);
            fs::rename(tmp, folder / name, ec);
            if (ec) {
                fs::remove(tmp, ec);
                throw HttpError(500, "Could not store the recording");
            }
            return Response::json_body({{"audio_url", kVoiceMessagePrefix + name}}, 201);
        },
        blocking);

    app.router.get(
        "/api/voice-messages/{name}",
        [&app](const Request& req) {
            std::string name = req.param("name");
            // The name becomes part of a file path, so it is checked before use; a refused name
            // gets the same 404 as a missing file.
            if (!valid_voice_message_name(name)) throw HttpError(404, "Voice message not found");
            fs::path file = app.config.data_path / "voice-messages" / name;
            std::ifstream in(file, std::ios::binary);
            if (!in) throw HttpError(404, "Voice message not found");
            Response res;
            res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            res.content_type = media_type_of(name.substr(name.find('.') + 1));
            // Keeps the browser from guessing another type than the one sent.
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "private, max-age=3600");
            return res;
        },
        blocking);
}

}  // namespace wyk::backend
