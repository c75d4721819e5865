#pragma once
// A bot of the user's own making on a messaging platform (Telegram, Discord): its token kept with the
// connector secrets, checked with the platform, a worker that receives and answers while a token is set, the
// one-time code that links the user's own chat, and the status the panel reads.
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "core/app.h"
#include "services/channels/channel_common.h"
#include "services/connector_reach.h"

namespace wyk::backend::channels {

class BotChannel {
public:
    struct Spec {
        std::string name;     // "telegram"
        std::string label;    // "Telegram"
        std::string link_id;  // the status member of the linked chat: "chat_id" or "channel_id"
        std::regex token_shape;
        std::string api_setting;  // the setting naming the platform's address, as "WYK_TELEGRAM_API_URL"
        std::string api_default;
        bool has_mode = false;
    };

    BotChannel(App& app, Spec spec);
    virtual ~BotChannel() = default;

    json status();
    // The answer of set-bot-token: {"bot": {"username"}} or {"error"}. A refused token is not kept; a platform
    // that cannot be reached keeps it, and the worker tries again.
    json set_token(const std::string& token);
    void disconnect();
    // Starts the worker when a token is stored (at start-up).
    void resume();
    // Ends the worker; derived classes call it first in their destructors.
    void stop();
    // The platform's address for this process only (a test's stand-in of the platform): never stored, so a
    // restart talks with the platform the settings name.
    void set_api(const std::string& url);

protected:
    struct Identity {
        std::string id;
        std::string username;
    };
    // Asks the platform who the token's bot is.
    virtual ReachAnswer ask_identity(const std::string& api, const std::string& token) = 0;
    virtual std::optional<Identity> identity_of(const json& answer) = 0;
    // The platform's reason in an error answer ("" when it gives none).
    virtual std::string reason_of(const json& answer) = 0;
    // Receives and answers messages until `stopper` stops or the platform refuses the token.
    virtual void serve(const std::string& api, const std::string& token, Stopper& stopper) = 0;

    std::string api();
    // The worker talks with the platform again.
    void report_working();
    // It cannot: shown as not connected, with the reason.
    void report_trouble(const std::string& error);
    // The platform refused the token: not connected, the platform's reason shown, the worker ends.
    void report_refused(const std::string& reason);
    // "… cannot be reached: <why>; trying again in N s" (the token taken out of `why`).
    std::string unreachable(const std::string& why, std::chrono::seconds retry, const std::string& token) const;

    enum class Sender {
        Owner,       // the linked chat or user: its messages go to the agent
        JustLinked,  // it sent the code: now linked
        Stranger,    // anyone else: refused
    };
    // The link rule: `owner` is who sent the message (the chat, or the user on Discord), `link` the value the
    // status shows once linked. The code links only while nothing is linked.
    Sender sender_of(const json& owner, const json& link, const std::string& text);
    // The short replies (in the interface's language).
    std::string linked_reply();
    std::string refusal(bool linked);
    // Whether this stranger gets the refusal now (once in a while only; see Refusals).
    bool refuse_now(const json& sender) { return refusals_.allow(sender.dump()); }

    App& app_;
    const Spec spec_;

private:
    void run(std::string api, std::string token, std::shared_ptr<Stopper> stopper);
    void start(const std::string& token);
    std::string token_key() const { return spec_.name + "_token"; }

    std::mutex api_mutex_;
    std::string api_for_process_;  // set_api's address, "" when none
    std::mutex mutex_;  // the code and the worker
    LinkCode code_;
    Refusals refusals_;
    std::thread worker_;
    std::shared_ptr<Stopper> stopper_;
};

}  // namespace wyk::backend::channels
