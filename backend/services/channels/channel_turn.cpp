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

namespace wyk::backend::channels {

namespace {

std::string conversation_key(const std::string& channel) { return "channel-conversation:" + channel; }

// "conv_" + the time in milliseconds + "_" + seven base-36 characters, as the pages make them.
std::string new_conversation_id() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string raw = random_hex(7), tail;
    for (size_t i = 0; i < 7; ++i) tail += digits[std::stoul(raw.substr(i * 2, 2), nullptr, 16) % 36];
    return "conv_" + std::to_string(ms.count()) + "_" + tail;
}

bool conversation_exists(App& app, const std::string& ws, const std::string& id) {
    return !app.store.query("SELECT 1 FROM conversations WHERE workspace = ? AND id = ?", {ws, id}).empty();
}

// The channel's conversation in the current workspace, made when it has none (or it was deleted).
std::string conversation_for(App& app, const Incoming& m) {
    std::string ws = cloud::current_workspace(app);
    return app.store.transaction([&] {
        auto kept = app.store.get_json(conversation_key(m.channel));
        if (kept && kept->is_object() && kept->value("workspace", "") == ws) {
            std::string id = kept->value("id", "");
            if (!id.empty() && conversation_exists(app, ws, id)) return id;
        }
        std::string id = new_conversation_id(), now = iso_now();
        app.store.run(
            "INSERT INTO conversations (workspace, id, title, created_at, updated_at, wyk_activated, messages)"
            " VALUES (?, ?, ?, ?, ?, 0, '[]')",
            {ws, id, m.title, now, now});
        app.store.put_json(conversation_key(m.channel), {{"workspace", ws}, {"id", id}});
        return id;
    });
}

// The stored user message of the turn says where it came from.
void mark_external(App& app, const std::string& conversation, const std::string& message_id) {
    std::string ws = cloud::current_workspace(app);
    app.store.transaction([&] {
        auto rows = app.store.query("SELECT messages FROM conversations WHERE workspace = ? AND id = ?", {ws, conversation});
        if (rows.empty()) return;
        auto messages = parse_json(rows[0].text("messages"));
        if (!messages || !messages->is_array()) return;
        for (auto& m : *messages) {
            if (!m.is_object() || m.value("id", "") != message_id) continue;
            if (!m.contains("metadata") || !m["metadata"].is_object()) m["metadata"] = json::object();
            m["metadata"]["source"] = "external";
            app.store.run("UPDATE conversations SET messages = ? WHERE workspace = ? AND id = ?",
                          {messages->dump(-1, ' ', false, json::error_handler_t::replace), ws, conversation});
            return;
        }
    });
}

}  // namespace

std::string Answer::reply(App& app) const {
    if (error.empty()) return text;
    bool fr = interface_in_french(app);
    std::string told = (fr ? "La réponse a échoué : " : "The answer failed: ") + error;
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
        auto next_tick = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (!done) {
            if (waiting.stop && waiting.stop()) {
                chat->cancel(conversation);
                break;
            }
            if (waiting.tick && std::chrono::steady_clock::now() >= next_tick) {
                lock.unlock();
                waiting.tick();
                lock.lock();
                next_tick = std::chrono::steady_clock::now() + waiting.every;
            }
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
    if (waiting.stop && waiting.stop() && out.error.empty()) out.error = "stopped";
    try {
        mark_external(app, conversation, message_id);
    } catch (const std::exception& e) {
        log_warn(std::string("Channel message not marked as external: ") + e.what());
    }
    app.events.broadcast("sequence_done", {{"sequence_id", sequence}, {"full_response", out.reply(app)}});
    return out;
}

void forget_conversation(App& app, const std::string& channel) {
    app.store.run("DELETE FROM kv WHERE key = ?", {conversation_key(channel)});
}

}  // namespace wyk::backend::channels
