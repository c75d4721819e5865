#pragma once
// The Telegram bot: the Bot API over HTTPS at WYK_TELEGRAM_API_URL (Telegram's own by default). getMe checks
// the token; long polling with getUpdates receives, its offset kept in the store so a restart goes on after
// the last update taken; sendMessage answers and sendChatAction shows "typing" while the agent works. Only
// private chats count: the code links one, whose messages then go to the agent; everyone else gets a short
// refusal.
#include "services/channels/bot_channel.h"

namespace wyk::backend::channels {

class TelegramChannel : public BotChannel {
public:
    explicit TelegramChannel(App& app);
    ~TelegramChannel() override { stop(); }

protected:
    ReachAnswer ask_identity(const std::string& api, const std::string& token) override;
    std::optional<Identity> identity_of(const json& answer) override;
    std::string reason_of(const json& answer) override;
    void serve(const std::string& api, const std::string& token, Stopper& stopper) override;

private:
    void take(const json& message, const std::string& api, const std::string& token, Stopper& stopper);
    // Calls a Bot API method with a JSON body, trying again on "too many requests" and while the platform
    // cannot be reached (with growing delays, a few times). Answers whether Telegram took it.
    bool call(const std::string& api, const std::string& token, const std::string& method, const json& body,
              Stopper& stopper, int tries = 5);
};

}  // namespace wyk::backend::channels
