#pragma once
// Recap processing: the transcript recognised from a recap's stored streams, the synthesis (by the
// configured model, else extractive), live highlights, and the queue that moves a recap through its steps.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"

namespace wyk::backend {

// Rate of the recording streams (16-bit mono).
constexpr int kRecapStreamRate = 48000;

// Segments {speaker, start, end, content} recognised from <data>/recap-streams/<id>/{mic,system}.raw,
// timed by each channel's clock and ordered by start, so the two sides keep the order in which things
// were said; "Me" for the microphone, "Speaker" for the system sound. Nothing recognised (or no
// model): an empty list, with the reason in `why` when the model could not load.
nlohmann::json transcribe_streams(const std::filesystem::path& data_path, const std::string& id, std::string* why);

// A synthesis made without a model: a line saying so, the transcript's first lines and the key points; its own
// words in French when `french`.
std::string extractive_synthesis(const std::string& title, const nlohmann::json& segments, bool french = false);

// The differences to apply to the held highlights for a transcript ({source, text}): every line of at least
// four words not yet held becomes a key point (a question becomes a suggestion), grouped under one topic.
nlohmann::json highlight_patch(const nlohmann::json& transcript, const nlohmann::json& existing_items,
                               const nlohmann::json& existing_groups);

// Writes a recap's processing state.
void set_recap_status(App& app, const std::string& ws, const std::string& id, const std::string& status,
                      const std::string& step, double progress, const nlohmann::json& message = nullptr);

// One worker thread that processes queued recaps one after the other.
class RecapProcessor {
public:
    explicit RecapProcessor(App& app);
    ~RecapProcessor();
    void enqueue(const std::string& ws, const std::string& id, const std::string& language);

private:
    struct Job {
        std::string ws, id, language;
    };
    void loop();
    void process(const Job& job);

    App& app_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace wyk::backend
