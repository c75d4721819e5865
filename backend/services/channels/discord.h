#pragma once
// The Discord bot: the Gateway over a WebSocket at WYK_DISCORD_GATEWAY_URL (identify with the intents for
// guild and direct messages and their content, heartbeats, resume after a drop) receives; the REST API at
// WYK_DISCORD_API_URL answers and shows "typing". The code links the user who sends it; that user's direct
// messages, and messages that mention the bot, go to the agent; others who write to the bot get a short
// refusal.
#include <condition_variable>
#include <deque>

#include "services/channels/bot_channel.h"

namespace wyk::backend::channels {

class DiscordChannel : public BotChannel {
public:
    explicit DiscordChannel(App& app);
    ~DiscordChannel() override { stop(); }
    // The gateway's address for this process only (a test's stand-in of Discord), never stored.
    void set_gateway(const std::string& url);

    // GUILD_MESSAGES, DIRECT_MESSAGES, MESSAGE_CONTENT
    static constexpr int kIntents = (1 << 9) | (1 << 12) | (1 << 15);

protected:
    ReachAnswer ask_identity(const std::string& api, const std::string& token) override;
    std::optional<Identity> identity_of(const json& answer) override;
    std::string reason_of(const json& answer) override;
    void serve(const std::string& api, const std::string& token, Stopper& stopper) override;

private:
    struct Session {
        std::string id;          // empty: identify anew
        std::string resume_url;  // where to resume
        json seq;                // the last sequence number seen (null before the first)
    };
    enum class End { Stopped, Dropped, Refused, Fatal };
    struct Outcome {
        End end = End::Dropped;
        std::string reason;
        bool was_ready = false;  // the connection got as far as READY or RESUMED
    };
    std::string gateway();
    std::mutex gateway_mutex_;
    std::string gateway_for_process_;
    Outcome connection(const std::string& url, const std::string& token, Session& session, Stopper& stopper);
    // What a MESSAGE_CREATE says to this bot.
    struct Read {
        std::string author, channel, text;  // the text without the bot's mentions
        bool addressed = false;             // a direct message, or one that mentions the bot
        bool wanted = false;                // addressed, or shaped like a link code
        bool owner = false;                 // from the linked user
    };
    static Read read(const json& message, const json& state);
    // Queues a message for the worker that answers (bounded; see kQueueBound).
    void enqueue(const json& message);
    void take(const json& message, const std::string& api, const std::string& token, Stopper& stopper);
    // One REST call, trying again on rate limits and while Discord cannot be reached (a few times).
    ReachAnswer rest(const std::string& api, const std::string& token, const std::string& method,
                     const std::string& path, const std::optional<json>& body, Stopper& stopper, int tries = 5);

    // MESSAGE_CREATE events wait here for the worker that answers them, so heartbeats never wait for the agent.
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    struct Queued {
        json message;
        bool owner = false;
    };
    std::deque<Queued> queue_;
    bool dropping_ = false;  // told in the log once while the queue stays full
};

}  // namespace wyk::backend::channels
