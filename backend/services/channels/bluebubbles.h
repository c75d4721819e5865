#pragma once
// iMessage through the user's BlueBubbles server: its REST API with the server's password (kept with the
// connector secrets). The server counts as connected only while it answers: it is pinged every minute and
// when the panel asks; the messages that came since the last one taken are fetched every few seconds, and
// those from the linked address go to the agent, whose answer is sent back as text. Messages from anyone
// else are left alone: the server is the user's own Mac, where other people write to the user.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "services/channels/channel_common.h"

namespace wyk::backend::channels {

// Whether a message's sender is the linked address: e-mail addresses in any letter case; phone numbers by
// their digits, one written with its country ("+33 6 12…") matching one written as dialled at home
// ("06 12…") by the national number. `country` (a calling code, "" when none) pins the country of a number
// written at home. Answers the calling code the match relied on ("" when none), or nothing.
std::optional<std::string> same_address(const std::string& linked, const std::string& from, const std::string& country = "");

class BlueBubblesChannel {
public:
    explicit BlueBubblesChannel(App& app);
    ~BlueBubblesChannel();

    // Pings the server first when the last check is more than a few seconds old.
    json status();
    // {"ok": true} once the server answered with that password, else {"ok": false, "error"}.
    json configure(const std::string& url, const std::string& password);
    // A phone number or e-mail address; HttpError 422 or 409.
    void link(const std::string& address);
    // Forgets the server, its password and the linked address; with `keep_server` ("Change"), the linked
    // address only.
    void disconnect(bool keep_server);
    // Starts the worker when a server is configured (at start-up).
    void resume();

private:
    struct Server {
        std::string url, password;
    };
    std::optional<Server> server();
    // Pings; records and answers whether the server answered.
    bool check(const Server& s);
    // Fetches and answers what came since the last message taken; false when the server did not answer.
    bool poll(const Server& s, Stopper& stopper);
    void take(const Server& s, const json& message, Stopper& stopper);
    void run(std::shared_ptr<Stopper> stopper);
    void start();
    void stop();

    App& app_;
    std::mutex mutex_;  // configuration changes and the worker
    std::mutex check_mutex_;
    std::chrono::steady_clock::time_point last_check_{};
    std::thread worker_;
    std::shared_ptr<Stopper> stopper_;
    int batch_ = 25;  // the worker's: messages asked for at once, fewer while they come too large
};

}  // namespace wyk::backend::channels
