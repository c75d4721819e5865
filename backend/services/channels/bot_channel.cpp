/*
 * Runs the life of a chat bot connector, with the platform's own part reached through spec_,
 * ask_identity, identity_of, reason_of and serve. set_token tests a token, stores it and starts a
 * worker even when the platform is out of reach; run then asks until the bot's name is known and
 * hands over to serve. The report methods write progress into the saved state, which status reads
 * back. sender_of binds the bot to one owner through the link code. mutex_ guards the worker, the
 * code and that binding, and stop must be called without it, since it locks it itself.
 */
#include "services/channels/bot_channel.h"

#include "core/log.h"
#include "core/text.h"
#include "services/channels/channel_turn.h"
#include "services/settings.h"

namespace wyk::backend::channels {

// The parameter is moved from in the initializers, so the body has to read spec_, not spec.
BotChannel::BotChannel(App& app, Spec spec) : app_(app), spec_(std::move(spec)) {
    // earlier builds stored a test's address in the profile
    app_.store.run("DELETE FROM kv WHERE key = ?", {"connector-api:" + spec_.name});
}

// The address set for this process comes first, then the configured setting, then the platform's
// default.
std::string BotChannel::api() {
    std::string url;
    {
        std::lock_guard lock(api_mutex_);
        url = api_for_process_;
    }
    if (url.empty()) url = app_.config.setting(spec_.api_setting);
    if (url.empty()) url = spec_.api_default;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// A running worker keeps the address it was started with; this one counts from the next set_token
// or resume. An empty string removes the override.
void BotChannel::set_api(const std::string& url) {
    std::lock_guard lock(api_mutex_);
    api_for_process_ = url;
}

json BotChannel::status() {
    json s = load_state(app_, spec_.name);
    // The token decides whether the bot is configured, whatever the saved state says.
    if (load_secret(app_, token_key()).empty()) return {{"configured", false}, {"connected", false}};
    json out = {{"configured", true}, {"connected", s.value("connected", false)}};
    if (s.contains("username")) out["bot"] = {{"username", s["username"]}};
    // the bot receives by polling the platform; said only while it does
    if (spec_.has_mode && out["connected"]) out["mode"] = "polling";
    if (s.contains("error")) out["error"] = s["error"];
    if (s.contains(spec_.link_id)) {
        out[spec_.link_id] = s[spec_.link_id];
    } else if (out["connected"]) {
        // The worker uses the same code in sender_of, hence the lock. A code is offered only while
        // the bot is connected and no chat is linked.
        std::lock_guard lock(mutex_);
        out["link_code"] = code_.current();
    }
    return out;
}

// The token is taken out of the reason, which may quote a request address that holds it.
std::string BotChannel::unreachable(const std::string& why, std::chrono::seconds retry, const std::string& token) const {
    return spec_.label + " cannot be reached: " + without(why, token) + "; trying again in " +
           std::to_string(retry.count()) + " s";
}

json BotChannel::set_token(const std::string& raw) {
    std::string token = trim(raw);
    if (!std::regex_match(token, spec_.token_shape))
        return {{"error", "This does not look like a " + spec_.label + " bot token"}};
    std::string base = api();
    ReachAnswer answer = ask_identity(base, token);
    json parsed = answer.reached ? json::parse(answer.body, nullptr, false) : json();
    // These three answers count as a refused token: nothing is stored and an earlier bot keeps
    // running. Other failures may pass, so the token is kept and the worker tries again.
    if (answer.reached && (answer.status == 401 || answer.status == 403 || answer.status == 404)) {
        std::string reason = parsed.is_discarded() ? "" : reason_of(parsed);
        return {{"error", spec_.label + " refused this bot token" + (reason.empty() ? "" : ": " + without(reason, token))}};
    }
    std::optional<Identity> who;
    if (answer.reached && answer.status >= 200 && answer.status < 300 && !parsed.is_discarded()) who = identity_of(parsed);
    // a new bot: nothing of the last one stays (its link, its place in the updates, its conversation)
    stop();
    // Locked only after the old worker has ended, as that worker may itself be waiting for this
    // mutex in sender_of.
    std::lock_guard lock(mutex_);
    save_secret(app_, token_key(), &token);
    code_.clear();
    forget_conversation(app_, spec_.name);
    json reply;
    if (!who) {
        std::string error = !answer.reached ? unreachable(answer.error, std::chrono::seconds(1), token)
                                            : spec_.label + " answered " + std::to_string(answer.status) +
                                                  " without the bot's name; trying again in 1 s";
        // The state holds no username, which is what tells run to keep asking for it.
        save_state(app_, spec_.name, {{"connected", false}, {"error", error}});
        log_warn(spec_.label + " bot not connected: " + error);
        reply = {{"error", error}};
    } else {
        save_state(app_, spec_.name, {{"connected", true}, {"username", who->username}, {"bot_id", who->id}});
        log_info(spec_.label + " bot connected as @" + who->username);
        reply = {{"bot", {{"username", who->username}}}};
    }
    // A stopper once stopped is not used again, so each worker gets a new one.
    stopper_ = std::make_shared<Stopper>();
    worker_ = std::thread([this, base, token, stopper = stopper_] { run(base, token, stopper); });
    return reply;
}

void BotChannel::disconnect() {
    // The worker has to end first, or it could write its status into the state cleared below.
    stop();
    std::lock_guard lock(mutex_);
    save_secret(app_, token_key(), nullptr);
    save_state(app_, spec_.name, json::object());
    forget_conversation(app_, spec_.name);
    code_.clear();
    log_info(spec_.label + " bot disconnected");
}

void BotChannel::resume() {
    std::string token = load_secret(app_, token_key());
    if (token.empty()) return;
    std::lock_guard lock(mutex_);
    if (worker_.joinable()) return;
    stopper_ = std::make_shared<Stopper>();
    // Calling api here cannot block on mutex_, as it locks only api_mutex_.
    worker_ = std::thread([this, base = api(), token, stopper = stopper_] { run(base, token, stopper); });
}

void BotChannel::stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (stopper_) stopper_->stop();
        // The handle is joined outside the lock: a worker inside sender_of needs mutex_ to finish,
        // and joining while holding it would leave both waiting forever.
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

// Base and token are copies, so the worker does not depend on the caller's strings.
void BotChannel::run(std::string base, std::string token, std::shared_ptr<Stopper> stopper) {
    try {
        // the bot's name first, when it is not known yet (the platform could not be reached before)
        Backoff backoff;
        while (!stopper->stopped() && !load_state(app_, spec_.name).contains("username")) {
            ReachAnswer answer = ask_identity(base, token);
            json parsed = answer.reached ? json::parse(answer.body, nullptr, false) : json();
            if (answer.reached && (answer.status == 401 || answer.status == 403 || answer.status == 404)) {
                report_refused(parsed.is_discarded() ? "" : reason_of(parsed));
                // Asking again with the same token would not help, so the worker ends and the
                // error stays in the state.
                return;
            }
            auto who = answer.reached && answer.status < 300 && !parsed.is_discarded() ? identity_of(parsed) : std::nullopt;
            if (who) {
                change_state(app_, spec_.name, [&](json& s) {
                    s["username"] = who->username;
                    s["bot_id"] = who->id;
                });
                // Clears the error left by the failed attempts before this one.
                report_working();
                break;
            }
            auto wait = backoff.next();
            report_trouble(answer.reached ? spec_.label + " answered " + std::to_string(answer.status) +
                                                " without the bot's name; trying again in " + std::to_string(wait.count()) + " s"
                                          : unreachable(answer.error, wait, token));
            if (!stopper->wait(wait)) return;
        }
        if (!stopper->stopped()) serve(base, token, *stopper);
    } catch (const std::exception& e) {
        // An exception leaving the thread's function would end the whole program, so it is turned
        // into a reported error. The worker does not start again by itself.
        log_error(spec_.label + " bot stopped: " + without(e.what(), token));
        report_trouble(spec_.label + " bot stopped: " + without(e.what(), token));
    }
}

void BotChannel::report_working() {
    json before = load_state(app_, spec_.name);
    // Nothing is written or logged unless the state changes, so repeated calls cost only a read.
    if (before.value("connected", false) && !before.contains("error")) return;
    change_state(app_, spec_.name, [](json& s) {
        s["connected"] = true;
        s.erase("error");
    });
    log_info(spec_.label + " bot receiving messages");
}

void BotChannel::report_trouble(const std::string& error) {
    // The same text is not reported twice in a row, but a message with another waiting time counts
    // as new.
    if (load_state(app_, spec_.name).value("error", "") == error) return;
    change_state(app_, spec_.name, [&](json& s) {
        s["connected"] = false;
        s["error"] = error;
    });
    log_warn(spec_.label + " bot: " + error);
}

void BotChannel::report_refused(const std::string& reason) {
    report_trouble(spec_.label + " refused the bot token" + (reason.empty() ? "" : ": " + reason));
}

BotChannel::Sender BotChannel::sender_of(const json& owner, const json& link, const std::string& text) {
    // Held from the look at the owner to the writing of it, so two senders with the right code
    // cannot both be linked.
    std::lock_guard lock(mutex_);
    json s = load_state(app_, spec_.name);
    // Once an owner is stored the code is no longer looked at; disconnect or a new token clears
    // the owner.
    if (s.contains("owner")) return s["owner"] == owner ? Sender::Owner : Sender::Stranger;
    if (!code_.matches(text, owner.dump())) return Sender::Stranger;
    change_state(app_, spec_.name, [&](json& st) {
        st["owner"] = owner;
        st[spec_.link_id] = link;
    });
    log_info(spec_.label + " chat linked");
    // Told apart from Owner so that the caller can confirm the link and not treat the code as a
    // message to the agent.
    return Sender::JustLinked;
}

std::string BotChannel::linked_reply() {
    return in_interface_language(app_, "Linked: this chat now talks with your WYK agent.");
}

// The code is mentioned only while no chat is linked, since after that sending it has no effect.
std::string BotChannel::refusal(bool linked) {
    if (linked) return in_interface_language(app_, "This bot answers only its owner.");
    return in_interface_language(app_, "This bot answers only its owner. To link your chat, send the code shown in the app.");
}

}  // namespace wyk::backend::channels
