// The live audio of a recording: each binary message is appended, as received, to the channel's raw file,
// and recognised into live captions ("transcription_update" on /ws: "me" the microphone, "other" the
// system sound).
#include <chrono>
#include <cstdio>

#include "core/log.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/recap_processing.h"
#include "services/recap_streams.h"
#include "services/speech.h"

namespace wyk::backend {

namespace {

// A quiet source sends nothing: its utterance ends once nothing came for this long.
constexpr std::chrono::milliseconds kIdleEnd{600};

class RecapStream : public WsHandler {
public:
    RecapStream(App& app, std::string label, std::FILE* file, uint64_t offset, std::filesystem::path clock_file,
                std::string recap_id, std::string source)
        : label_(std::move(label)), file_(file), offset_(offset), clock_file_(std::move(clock_file)) {
        // A line is dated when its utterance began (its first guess), so the lines of the two sides keep
        // the order in which they were said.
        auto began = std::make_shared<std::string>();
        auto on_piece = [&app, recap_id, source, began](const speech::Piece& piece) {
            if (!piece.final && began->empty()) *began = iso_now();
            std::string timestamp = piece.final && !began->empty() ? *began : iso_now();
            if (piece.final) began->clear();
            app.events.broadcast("transcription_update", {{"text", piece.text},
                                                          {"is_final", piece.final},
                                                          {"source", source},
                                                          {"recap_id", recap_id},
                                                          {"timestamp", timestamp}});
        };
        auto on_unavailable = [label = label_](const std::string& why) {
            log_warn(label + ": no live captions (" + why + ")");
        };
        captions_ = std::make_unique<speech::RecognitionStream>(kRecapStreamRate, on_piece, on_unavailable, kIdleEnd);
    }
    ~RecapStream() override {
        captions_.reset();
        if (file_) std::fclose(file_);
        if (clock_) std::fclose(clock_);
    }
    void on_open(const std::shared_ptr<WsConnection>&) override { log_info(label_ + " connected"); }
    void on_binary(std::string_view data) override {
        if (!file_ || data.empty()) return;
        auto mark = clock_of_.arrive(offset_, data.size(), now_ms());
        if (std::fwrite(data.data(), 1, data.size(), file_) != data.size() || std::fflush(file_) != 0) {
            log_error(label_ + ": cannot write the received audio");
            std::fclose(file_);
            file_ = nullptr;
            return;
        }
        if (mark) {
            write_mark(*mark);
            // after a gap, what came before it was one utterance and this begins the next
            if (bytes_ > 0) captions_->finish();
        }
        offset_ += data.size();
        bytes_ += data.size();
        if (captions_) captions_->feed(data);
    }
    void on_close() override {
        log_info(label_ + " closed after " + std::to_string(bytes_) + " bytes");
        if (captions_) captions_->finish();
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    void write_mark(const ClockMark& mark) {
        if (!clock_) clock_ = open_recap_stream(clock_file_);
        if (!clock_) return;
        std::fprintf(clock_, "%llu %lld\n", static_cast<unsigned long long>(mark.offset),
                     static_cast<long long>(mark.ms));
        std::fflush(clock_);
    }

    std::string label_;
    std::FILE* file_;
    uint64_t offset_;  // bytes in the channel's file
    std::filesystem::path clock_file_;
    std::FILE* clock_ = nullptr;
    StreamClock clock_of_;
    uint64_t bytes_ = 0;
    std::unique_ptr<speech::RecognitionStream> captions_;
};
}  // namespace

void register_recap_stream_routes(App& app) {
    app.router.websocket("/ws/recap/{channel}", [&app](const Request& req) -> std::shared_ptr<WsHandler> {
        std::string channel = req.param("channel");
        if (channel != "mic" && channel != "system") throw HttpError(404, "Not Found");
        std::string recap_id = req.query_param("recap_id");
        if (!valid_recap_id(recap_id)) throw HttpError(400, "Invalid recap_id");
        auto file = recap_stream_file(app.config.data_path, recap_id, channel);
        std::FILE* out = open_recap_stream(file);
        if (!out) throw HttpError(500, "Cannot store the stream");
        std::error_code ec;
        uint64_t offset = std::filesystem::file_size(file, ec);
        if (ec) offset = 0;
        std::string label = "recap stream " + recap_id + "/" + channel;
        if (std::string language = req.query_param("language"); valid_recap_id(language))
            label += " (" + language + ")";
        return std::make_shared<RecapStream>(app, label, out, offset,
                                             recap_clock_file(app.config.data_path, recap_id, channel), recap_id,
                                             channel == "mic" ? "me" : "other");
    });
}

}  // namespace wyk::backend
