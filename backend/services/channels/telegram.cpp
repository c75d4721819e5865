#include "services/channels/telegram.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "services/channels/channel_turn.h"

namespace wyk::backend::channels {

namespace {

constexpr int kPollSeconds = 25;
constexpr size_t kMaxMessageUnits = 4096;
// Updates asked for at once: long messages of a full batch stay well within the answer's bound.
constexpr int kBatch = 20;

BotChannel::Spec spec() {
    BotChannel::Spec s;
    s.name = "telegram";
    s.label = "Telegram";
    s.link_id = "chat_id";
    s.token_shape = std::regex(R"(^[0-9]{5,12}:[A-Za-z0-9_-]{30,60}$)");
    s.api_setting = "WYK_TELEGRAM_API_URL";
    s.api_default = "https://api.telegram.org";
    s.has_mode = true;
    return s;
}

// The first update_id an answer holds, read without parsing it (it may be cut at its bound, or not be JSON).
std::optional<int64_t> first_update_id(const std::string& body) {
    const std::string key = "\"update_id\"";
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        size_t i = at + key.size();
        while (i < body.size() && (body[i] == ' ' || body[i] == ':')) ++i;
        size_t digits = i;
        while (i < body.size() && i - digits < 18 && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
        if (i > digits) return std::stoll(body.substr(digits, i - digits));
    }
    return std::nullopt;
}

ReachAnswer post_json(const std::string& url, const json& body, long total_seconds, const std::function<bool()>& stop) {
    ReachRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {"Content-Type: application/json"};
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    r.total_seconds = total_seconds;
    r.stop = stop;
    return reach(r);
}

// How long Telegram asks to wait before the next call (a 429's retry_after), in seconds.
int retry_after(const json& answer) {
    if (!answer.is_object() || !answer.contains("parameters") || !answer["parameters"].is_object()) return 1;
    const json& p = answer["parameters"];
    int s = p.contains("retry_after") && p["retry_after"].is_number_integer() ? p["retry_after"].get<int>() : 1;
    return std::clamp(s, 1, 300);
}

}  // namespace

TelegramChannel::TelegramChannel(App& app) : BotChannel(app, spec()) {}

ReachAnswer TelegramChannel::ask_identity(const std::string& api, const std::string& token) {
    return reach_get(api + "/bot" + token + "/getMe");
}

std::optional<BotChannel::Identity> TelegramChannel::identity_of(const json& a) {
    if (!a.is_object() || !a.value("ok", false) || !a.contains("result") || !a["result"].is_object()) return std::nullopt;
    const json& r = a["result"];
    if (!r.contains("username") || !r["username"].is_string()) return std::nullopt;
    return Identity{r.contains("id") ? r["id"].dump() : "", r["username"].get<std::string>()};
}

std::string TelegramChannel::reason_of(const json& a) {
    return a.is_object() && a.contains("description") && a["description"].is_string() ? a["description"].get<std::string>() : "";
}

bool TelegramChannel::call(const std::string& api, const std::string& token, const std::string& method,
                           const json& body, Stopper& stopper, int tries) {
    Backoff backoff;
    for (int i = 0; i < tries && !stopper.stopped(); ++i) {
        ReachAnswer a = post_json(api + "/bot" + token + "/" + method, body, 15, stopper.as_check());
        json parsed = a.reached ? json::parse(a.body, nullptr, false) : json();
        if (a.reached && a.status >= 200 && a.status < 300) return true;
        if (i + 1 == tries) {
            if (a.reached) log_warn("Telegram did not take " + method + ": " + std::to_string(a.status) + " " + reason_of(parsed));
            break;
        }
        std::chrono::seconds wait = backoff.next();
        if (a.reached && a.status == 429) {
            wait = std::chrono::seconds(retry_after(parsed));
        } else if (a.reached) {
            // refused for good (a chat that blocked the bot, a text Telegram will not take)
            log_warn("Telegram refused " + method + ": " + std::to_string(a.status) + " " + reason_of(parsed));
            return false;
        }
        if (!stopper.wait(wait)) return false;
    }
    return false;
}

void TelegramChannel::serve(const std::string& api, const std::string& token, Stopper& stopper) {
    Backoff backoff;
    int batch = kBatch;
    while (!stopper.stopped()) {
        json s = load_state(app_, spec_.name);
        // a short poll first while the platform is not known to answer, so its return is shown at once
        bool answering = s.value("connected", false) && !s.contains("error");
        json body = {{"timeout", answering ? kPollSeconds : 0}, {"limit", batch}, {"allowed_updates", {"message"}}};
        if (s.contains("offset") && s["offset"].is_number_integer()) body["offset"] = s["offset"];
        ReachAnswer a = post_json(api + "/bot" + token + "/getUpdates", body, kPollSeconds + 15, stopper.as_check());
        if (stopper.stopped()) return;
        json parsed = a.reached ? json::parse(a.body, nullptr, false) : json();
        // An answer too large or not readable: fewer updates at a time; one alone that still fails is passed
        // over, or it would come back at every poll and hold up all that follow it.
        bool unreadable = a.reached && a.status >= 200 && a.status < 300 && parsed.is_discarded();
        if (a.too_large || unreadable) {
            if (batch > 1) {
                batch = std::max(1, batch / 2);
                continue;
            }
            // its id when the part read holds it, else the place asked for: the ids follow each other, so the
            // one update sent is the first not yet taken
            std::optional<int64_t> id = first_update_id(a.body);
            if (!id && body.contains("offset")) id = body["offset"].get<int64_t>();
            if (id) {
                log_warn("Telegram update " + std::to_string(*id) + " skipped: " +
                         (a.too_large ? a.error : std::string("its answer is not valid JSON")));
                change_state(app_, spec_.name, [&](json& st) { st["offset"] = *id + 1; });
                continue;
            }
        }
        if (!a.reached) {
            auto wait = backoff.next();
            report_trouble(unreachable(a.error, wait, token));
            if (!stopper.wait(wait)) return;
            continue;
        }
        if (a.status == 401 || a.status == 404) {
            report_refused(reason_of(parsed));
            return;
        }
        if (a.status == 429) {
            if (!stopper.wait(std::chrono::seconds(retry_after(parsed)))) return;
            continue;
        }
        if (a.status < 200 || a.status >= 300 || !parsed.is_object() || !parsed.contains("result") ||
            !parsed["result"].is_array()) {
            // a webhook set elsewhere, another program polling the same bot, Telegram's own trouble
            auto wait = backoff.next();
            std::string reason = parsed.is_discarded() ? "" : reason_of(parsed);
            report_trouble("Telegram answered " + std::to_string(a.status) + (reason.empty() ? "" : ": " + reason) +
                           "; trying again in " + std::to_string(wait.count()) + " s");
            if (!stopper.wait(wait)) return;
            continue;
        }
        report_working();
        backoff.reset();
        batch = std::min(kBatch, batch * 2);
        json updates = parsed["result"];
        std::sort(updates.begin(), updates.end(), [](const json& x, const json& y) {
            return x.value("update_id", int64_t(0)) < y.value("update_id", int64_t(0));
        });
        for (const auto& u : updates) {
            if (stopper.stopped()) return;
            if (!u.is_object() || !u.contains("update_id") || !u["update_id"].is_number_integer()) continue;
            // the place in the updates moves on first: after a restart no message is answered twice
            int64_t next = u["update_id"].get<int64_t>() + 1;
            change_state(app_, spec_.name, [&](json& st) { st["offset"] = next; });
            if (!u.contains("message") || !u["message"].is_object()) continue;
            try {
                take(u["message"], api, token, stopper);
            } catch (const std::exception& e) {
                // one message that cannot be handled must not stop the bot
                log_error("Telegram update " + std::to_string(next - 1) + " skipped: " + without(e.what(), token));
            }
        }
    }
}

void TelegramChannel::take(const json& message, const std::string& api, const std::string& token, Stopper& stopper) {
    if (!message.contains("chat") || !message["chat"].is_object()) return;
    const json& chat = message["chat"];
    if (chat.value("type", "") != "private" || !chat.contains("id") || !chat["id"].is_number_integer()) return;
    json chat_id = chat["id"];
    std::string text = message.contains("text") && message["text"].is_string() ? message["text"].get<std::string>() : "";
    auto send = [&](const std::string& reply, int tries) {
        for (const auto& piece : split_message(reply, kMaxMessageUnits))
            if (!call(api, token, "sendMessage", {{"chat_id", chat_id}, {"text", piece}}, stopper, tries)) return;
    };
    bool linked = load_state(app_, spec_.name).contains("owner");
    switch (sender_of(chat_id, chat_id, text)) {
        case Sender::Stranger:
            // once in a while, and never waited for: a stranger must not hold up the owner's messages
            if (refuse_now(chat_id)) send(refusal(linked), 1);
            return;
        case Sender::JustLinked:
            send(linked_reply(), 5);
            return;
        case Sender::Owner:
            break;
    }
    if (text.empty()) return;
    Incoming in{"telegram", "Telegram", text, chat_id.dump() + "-" + message.value("message_id", json(0)).dump()};
    Waiting waiting;
    waiting.tick = [&] { call(api, token, "sendChatAction", {{"chat_id", chat_id}, {"action", "typing"}}, stopper, 1); };
    waiting.every = std::chrono::seconds(4);
    waiting.stop = stopper.as_check();
    Answer answer = answer_message(app_, in, waiting);
    if (stopper.stopped()) return;
    send(answer.reply(app_), 5);
}

}  // namespace wyk::backend::channels
