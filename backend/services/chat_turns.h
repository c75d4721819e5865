#pragma once
// Turns of the agent's chat: one answer streamed as UI message chunks (server-sent events), kept in its
// conversation as it grows: the user message at once, the answer at a bounded rate and when it ends. A
// turn runs once per idempotency key; a repeated request with the same key
// is answered from the turn (replayed, then live). The answer comes from a test script, the configured
// model, or the notice that no model is configured.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/body_stream.h"
#include "services/agent/tool.h"

namespace wyk::backend {

// The text of the answer when no model is configured.
extern const char* const kNoModelText;
extern const char* const kNoModelTextFr;

// A deleted conversation is remembered, so an answer still running never brings it back.
void remember_deleted_conversation(App& app, const std::string& workspace, const std::string& id);
bool conversation_was_deleted(App& app, const std::string& workspace, const std::string& id);

// The assistant message's parts, built from the chunks as the page builds them.
class PartsBuilder {
public:
    void apply(const json& chunk);
    json parts() const;

private:
    json parts_ = json::array();
    std::map<std::string, size_t> open_;  // "text:<id>" / "reasoning:<id>" -> index
};

struct TurnInput {
    std::string workspace;
    std::string conversation_id;  // may be empty: nothing is kept then
    std::string user_message_id;
    std::string content;
    std::string reasoning_effort;
    std::string audio_url;  // a recorded voice message's address (services/voice_messages.h)
    std::string replaces_message_id;  // an edit or regenerate: the stored user message it takes the place of
    json images = json::array();  // {data, media_type} of each attached image
    // The page's copy of an answer the agent already took from its question form (sent after the turn
    // that asked): kept as a hidden message, and not answered again.
    bool echoes_form_answer = false;
    std::optional<json> script;
};

class Turn : public std::enable_shared_from_this<Turn> {
public:
    Turn(std::string key, std::string conversation_id) : key(std::move(key)), conversation_id(std::move(conversation_id)) {}
    const std::string key;
    const std::string conversation_id;

    void emit(const json& chunk);
    void finish();
    void attach(const std::shared_ptr<BodyStream>& stream);
    // Calls `fn` with every chunk from now on (on the turn's thread).
    void observe(std::function<void(const json&)> fn);
    void cancel();
    bool cancelled() const { return cancelled_; }
    bool errored() const {
        std::lock_guard lock(mutex_);
        return errored_;
    }
    // Cancelled, or every client left and none came back within the grace time.
    bool should_stop();
    json parts() const;
    // Runs `fn` after the chunks that change the answer, at most once per `every`, on a thread of its own: the
    // last chunks before the model pauses are not left waiting for the next one. nullptr stops it, waiting for
    // a call under way.
    void on_progress(std::function<void()> fn, std::chrono::milliseconds every);
    ~Turn() { stop_progress(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::shared_ptr<BodyStream>> listeners_;
    std::vector<std::function<void(const json&)>> observers_;
    PartsBuilder builder_;
    bool done_ = false;
    bool errored_ = false;
    std::atomic<bool> cancelled_{false};
    std::optional<std::chrono::steady_clock::time_point> empty_since_;
    void stop_progress();
    std::mutex progress_mutex_;
    std::condition_variable progress_cv_;
    bool progress_pending_ = false;
    bool progress_stop_ = false;
    std::thread progress_thread_;
};

class ChatService : public std::enable_shared_from_this<ChatService> {
public:
    explicit ChatService(App& app) : app_(app) {}
    // Cancels every turn and waits until their threads are done (before the App goes).
    void shutdown();

    // POST /chat/agent/completions/{org}
    Response complete(const Request& req);
    // Cancels the running turns of a conversation; answers how many.
    size_t cancel(const std::string& conversation_id);

    void push_script(json script);
    void clear_scripts();
    size_t turns_started() const { return started_; }

    // A turn started from elsewhere than a page (a messaging channel): `input` as complete() would make it
    // (workspace, conversation, a fresh user_message_id, content), kept and answered like a page's turn, the
    // agent's tools included; `on_chunk` sees every UI message stream chunk as it is made. Blocks until the
    // answer ends; cancel(conversation) stops it.
    struct Outcome {
        std::string text;   // the answer's text parts, joined
        std::string error;  // the error chunk's text, if the answer failed
        json parts;         // the stored answer's parts
    };
    Outcome run_turn(TurnInput input, const std::function<void(const json&)>& on_chunk = {});

    // An answer from a page over /ws (approval decision, question answer); false when nothing waits for it.
    bool answer(const std::string& id, agent::AnswerKind kind, json value);

private:
    void run(std::shared_ptr<Turn> turn, TurnInput input);
    void run_script(Turn& turn, const TurnInput& input, const json& script);
    void forward(Turn& turn, const TurnInput& input);
    // The user message goes into the conversation when the turn starts (creating the conversation when
    // absent, unless it was deleted); false when the conversation was deleted.
    bool keep_user(const TurnInput& input);
    // The answer so far replaces its earlier state after its user message; false when the conversation or
    // the user message is gone (deleted, or replaced by an edit).
    bool keep_answer(const Turn& turn, const TurnInput& input, const std::string& assistant_id);
    // Registers `id` as awaited (before it is announced, so a quick answer is not lost).
    void expect(const std::string& id, agent::AnswerKind kind);
    // Waits for a page's answer to `id`; nothing when the turn stops or the time runs out.
    std::optional<json> wait_answer(Turn& turn, const std::string& id, std::chrono::milliseconds limit);
    bool sleep(Turn& turn, std::chrono::milliseconds ms);

    App& app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<json> scripts_;
    std::map<std::string, std::shared_ptr<Turn>> by_key_;
    std::deque<std::string> key_order_;
    std::map<std::string, std::weak_ptr<Turn>> running_;  // conversation -> its running turn
    struct Awaited {
        std::optional<agent::AnswerKind> kind;  // none: waited for without being announced
        std::optional<json> answer;
    };
    std::map<std::string, Awaited> waiting_;  // answer id -> what it is and the answer once given
    size_t threads_ = 0;
    std::atomic<size_t> started_{0};
    bool stopping_ = false;
};

}  // namespace wyk::backend
