/*
 * Inserts the row of a new conversation and later edits one message inside the JSON list stored in
 * that row.
 */
#include "services/started_conversations.h"

#include <chrono>

#include "core/text.h"
#include "core/time.h"

namespace wyk::backend {

std::string new_conversation_id() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string raw = random_hex(7), tail;
    // Two hex digits make one character: "ff" is 255, and 255 % 36 = 3 gives "3".
    for (size_t i = 0; i < 7; ++i) tail += digits[std::stoul(raw.substr(i * 2, 2), nullptr, 16) % 36];
    return "conv_" + std::to_string(ms.count()) + "_" + tail;
}

// The empty JSON array matters: mark_message_source gives up on a row whose messages are not an
// array.
void create_conversation(App& app, const std::string& ws, const std::string& id, const std::string& title) {
    std::string now = iso_now();
    app.store.run(
        "INSERT INTO conversations (workspace, id, title, created_at, updated_at, wyk_activated, messages)"
        " VALUES (?, ?, ?, ?, ?, 0, '[]')",
        {ws, id, title, now, now});
}

void mark_message_source(App& app, const std::string& ws, const std::string& conversation, const std::string& message_id,
                         const std::string& source) {
    // Read and write share one transaction, because the whole list is written back and a message
    // added in between would be lost.
    app.store.transaction([&] {
        auto rows = app.store.query("SELECT messages FROM conversations WHERE workspace = ? AND id = ?", {ws, conversation});
        if (rows.empty()) return;
        auto messages = parse_json(rows[0].text("messages"));
        if (!messages || !messages->is_array()) return;
        for (auto& m : *messages) {
            if (!m.is_object() || m.value("id", "") != message_id) continue;
            // Metadata that is missing or not an object is replaced first, as setting a key on a
            // text or number would throw.
            if (!m.contains("metadata") || !m["metadata"].is_object()) m["metadata"] = json::object();
            m["metadata"]["source"] = source;
            // Invalid UTF-8 in any message is written as the replacement character instead of
            // making dump throw.
            app.store.run("UPDATE conversations SET messages = ? WHERE workspace = ? AND id = ?",
                          {messages->dump(-1, ' ', false, json::error_handler_t::replace), ws, conversation});
            return;
        }
    });
}

}  // namespace wyk::backend
