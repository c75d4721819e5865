#pragma once
// One message that arrived on a messaging channel, answered by the agent (the chat's turn, tools included):
// the open pages see it live as a backend sequence ("new_sequence", "sequence_chunk", "sequence_done" on /ws),
// and the channel's own conversation keeps it in the history.
#include <chrono>
#include <functional>
#include <string>

#include "core/app.h"

namespace wyk::backend::channels {

struct Incoming {
    std::string channel;  // "telegram", "discord", "imessage": the sequence's source, the conversation's key
    std::string title;    // the conversation's title when it is made ("Telegram")
    std::string text;
    std::string key;      // the platform's id of the message, unique on that channel
};

struct Waiting {
    std::function<void()> tick;  // runs every `every` while the answer is made (the platform's typing sign)
    std::chrono::milliseconds every{4000};
    std::function<bool()> stop;  // true cuts the answer short
};

struct Answer {
    std::string text;   // what the agent answered (may be partial when it failed)
    std::string error;  // why it failed, when it did
    // What goes back to the platform: the answer, or the failure told in the interface's language.
    std::string reply(App& app) const;
};

Answer answer_message(App& app, const Incoming& message, const Waiting& waiting);

// The channel's next message starts a new conversation (after the bot or server was disconnected).
void forget_conversation(App& app, const std::string& channel);

}  // namespace wyk::backend::channels
