// The live audio of a recording: each binary message is appended, as received, to the channel's raw file.
#include <cstdio>

#include "core/log.h"
#include "routes/recap_streams.h"
#include "routes/routes.h"

namespace wyk::backend {

bool valid_recap_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::filesystem::path recap_stream_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                        std::string_view channel) {
    return data_path / "recap-streams" / std::string(recap_id) / (std::string(channel) + ".raw");
}

namespace {
class RecapStream : public WsHandler {
public:
    RecapStream(std::string label, std::FILE* file) : label_(std::move(label)), file_(file) {}
    ~RecapStream() override {
        if (file_) std::fclose(file_);
    }
    void on_open(const std::shared_ptr<WsConnection>&) override { log_info(label_ + " connected"); }
    void on_binary(std::string_view data) override {
        if (!file_ || data.empty()) return;
        if (std::fwrite(data.data(), 1, data.size(), file_) != data.size() || std::fflush(file_) != 0) {
            log_error(label_ + ": cannot write the received audio");
            std::fclose(file_);
            file_ = nullptr;
            return;
        }
        bytes_ += data.size();
    }
    void on_close() override {
        log_info(label_ + " closed after " + std::to_string(bytes_) + " bytes");
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::string label_;
    std::FILE* file_;
    uint64_t bytes_ = 0;
};
}  // namespace

void register_recap_stream_routes(App& app) {
    app.router.websocket("/ws/recap/{channel}", [&app](const Request& req) -> std::shared_ptr<WsHandler> {
        std::string channel = req.param("channel");
        if (channel != "mic" && channel != "system") throw HttpError(404, "Not Found");
        std::string recap_id = req.query_param("recap_id");
        if (!valid_recap_id(recap_id)) throw HttpError(400, "Invalid recap_id");
        auto file = recap_stream_file(app.config.data_path, recap_id, channel);
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::FILE* out = std::fopen(file.c_str(), "ab");
        if (!out) throw HttpError(500, "Cannot store the stream");
        std::string label = "recap stream " + recap_id + "/" + channel;
        if (std::string language = req.query_param("language"); valid_recap_id(language))
            label += " (" + language + ")";
        return std::make_shared<RecapStream>(label, out);
    });
}

}  // namespace wyk::backend
