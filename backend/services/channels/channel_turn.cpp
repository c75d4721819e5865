/*
 * Runs one incoming channel message through the chat service and returns the answer text, the
 * error, or both. The message goes into the channel's remembered conversation, and the turn runs
 * on the calling thread while a helper thread shows the typing sign and watches for a stop.
 * Progress is broadcast under one sequence id, from the start event through the text pieces to the
 * final one. The helper uses local variables of the call, so it is joined before the result is put
 * together.
 */
#include "services/channels/channel_turn.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/chat_turns.h"
#include "services/cloud.h"
#include "services/settings.h"
#include "services/started_conversations.h"

namespace wyk::backend::channels {

namespace {

std::string conversation_key(const std::string& channel) { return "channel-conversation:" + channel; }

bool conversation_exists(App& app, const std::string& ws, const std::string& id) {
    return !app.store.query("SELECT 1 FROM conversations WHERE workspace = ? AND id = ?", {ws, id}).empty();
}

// The channel's conversation in the current workspace, made when it has none (or it was deleted).
std::string conversation_for(App& app, const Incoming& m) {
    std::string ws = cloud::current_workspace(app);
    return app.store.transaction([&] {
        auto kept = app.store.get_json(conversation_key(m.channel));
        // One record is kept per channel, not per workspace. After a switch of workspace a new
        // conversation replaces it, so switching back starts another one instead of finding the
        // first.
        if (kept && kept->is_object() && kept->value("workspace", "") == ws) {
            std::string id = kept->value("id", "");
            if (!id.empty() && conversation_exists(app, ws, id)) return id;
        }
        std::string id = new_conversation_id();
        create_conversation(app, ws, id, m.title);
        app.store.put_json(conversation_key(m.channel), {{"workspace", ws}, {"id", id}});
        return id;
    });
}

}  // namespace

std::string Answer::reply(App& app) const {
    if (error.empty()) return text;
    std::string told = in_interface_language(app, "The answer failed: " + error);
    // A partial answer is kept in front of the failure: the text "Half" with the error "stopped"
    // gives "Half", an empty line, then the failure sentence.
    return text.empty() ? told : text + "\n\n" + told;
}

Answer answer_message(App& app, const Incoming& m, const Waiting& waiting) {
    Answer out;
    auto chat = app.shared<ChatService>();
    if (!chat) {
        out.error = "the chat is not running";
        return out;
    }
    std::string conversation = conversation_for(app, m);
    std::string sequence = "seq_" + random_hex(8);
    // the platform's message id is the stored user message's id
    std::string message_id = "channel-" + m.channel + "-" + m.key;
    // Without a platform id, or with one that makes the whole longer than 200 bytes, a random id
    // takes its place. The same id is needed again below to mark the stored message.
    if (m.key.empty() || message_id.size() > 200) message_id = "channel-" + m.channel + "-" + random_hex(8);
    app.events.broadcast("new_sequence", {{"sequence_id", sequence},
                                          {"message", m.text},
                                          {"source", m.channel},
                                          {"conversation_id", conversation},
                                          {"request_id", sequence}});
    // While the agent works: the platform's typing sign, and a stop that ends the turn.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watch([&] {
        // Starting at the present time makes the first typing sign go out at once.
        auto next_tick = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (!done) {
            if (waiting.stop && waiting.stop()) {
                chat->cancel(conversation);
                break;
            }
            if (waiting.tick && std::chrono::steady_clock::now() >= next_tick) {
                // The tick may take long, as a network request does; unlocked, it does not keep
                // the turn from setting done.
                lock.unlock();
                waiting.tick();
                lock.lock();
                next_tick = std::chrono::steady_clock::now() + waiting.every;
            }
            // The end of the turn notifies this wait, but nothing notifies it of a stop, so that
            // is looked for every 250 ms.
            cv.wait_for(lock, std::chrono::milliseconds(250));
        }
    });
    TurnInput in;
    in.workspace = cloud::current_workspace(app);
    in.conversation_id = conversation;
    in.user_message_id = message_id;
    in.content = m.text;
    ChatService::Outcome outcome;
    try {
        outcome = chat->run_turn(in, [&](const json& chunk) {
            if (chunk.value("type", "") != "text-delta") return;
            std::string piece = text_member(chunk, "delta");
            if (!piece.empty()) app.events.broadcast("sequence_chunk", {{"sequence_id", sequence}, {"chunk", piece}});
        });
    } catch (const std::exception& e) {
        // A failure is kept as text so that the steps below still end and join the helper;
        // destroying a joinable std::thread would terminate the process.
        outcome.error = e.what();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    watch.join();
    out.text = outcome.text;
    out.error = outcome.error;
    // A cancelled turn may come back without an error, so the stop is asked for again here. An
    // error the turn did report is kept.
    if (waiting.stop && waiting.stop() && out.error.empty()) out.error = "stopped";
    try {
        // the stored user message says where it came from
        mark_message_source(app, cloud::current_workspace(app), conversation, message_id, "external");
    } catch (const std::exception& e) {
        log_warn(std::string("Channel message not marked as external: ") + e.what());
    }
    app.events.broadcast("sequence_done", {{"sequence_id", sequence}, {"full_response", out.reply(app)}});
    return out;
}

void forget_conversation(App& app, const std::string& channel) {
    // Only the pointer to the conversation is deleted; the conversation itself stays in the
    // history.
    app.store.run("DELETE FROM kv WHERE key = ?", {conversation_key(channel)});
}

}  // namespace wyk::backend::channels
