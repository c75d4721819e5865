// The messaging connectors (/telegram, /discord, /whatsapp, /bluebubbles), and the cloud account's
// integrations (/api/orvik/integrations). Tokens and passwords live in connector-secrets.json (mode 0600); the
// rest of each connector's state in the store.
//
// A bot or a BlueBubbles server is reported connected only once its service has answered; when it cannot be
// reached the status says so. Messages are not fetched from the platforms: the test hooks play them.
//
// A bot links a chat only when that chat sends the one-time code the app shows, never whoever writes first.
// The test hooks play the messages a user would send.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/connector_reach.h"
#include "services/provider_keys.h"

namespace wyk::backend {

namespace {

constexpr int64_t kCodeSeconds = 600;
constexpr int kCodeTries = 5;

// A short code without look-alike characters, as "ABCD-2345".
std::string new_code() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string raw = random_hex(8), code;
    for (size_t i = 0; i < 8; ++i) {
        if (i == 4) code += '-';
        code += alphabet[std::stoul(raw.substr(i * 2, 2), nullptr, 16) % 32];
    }
    return code;
}

// A one-time link code: spent by the right message, replaced after its lifetime or too many wrong ones.
struct LinkCode {
    std::string code;
    int64_t expires = 0;
    int wrong = 0;

    const std::string& current() {
        if (code.empty() || now_seconds() >= expires || wrong >= kCodeTries) {
            code = new_code();
            expires = now_seconds() + kCodeSeconds;
            wrong = 0;
        }
        return code;
    }
    // Whether the message is the code; a wrong one counts against it.
    bool matches(const std::string& text) {
        if (code.empty() || now_seconds() >= expires || wrong >= kCodeTries) return false;
        std::string t = trim(text);
        for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (t == code) {
            code.clear();
            return true;
        }
        ++wrong;
        return false;
    }
    void clear() { code.clear(); }
};

json stored(App& app, const std::string& name) {
    auto v = app.store.get_json("connector:" + name);
    return v && v->is_object() ? *v : json::object();
}

void store(App& app, const std::string& name, const json& value) { app.store.put_json("connector:" + name, value); }

std::string secret(App& app, const std::string& key) {
    json s = connector_secret_file(app).read();
    return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : "";
}

void set_secret(App& app, const std::string& key, const std::string* value) {
    try {
        connector_secret_file(app).update([&](json& s) {
            if (value) s[key] = *value;
            else s.erase(key);
        });
    } catch (const std::runtime_error& e) {
        log_error(std::string("Connector secret not saved: ") + e.what());
        throw HttpError(500, "Could not save the connector settings");
    }
}

// A bot of the user's own making (Telegram or Discord): a token, a simulated bot account, a linked chat.
struct Bot {
    std::string name;     // "telegram"
    std::string label;    // "Telegram"
    std::string link_id;  // "chat_id" or "channel_id"
    std::regex token_shape;
    bool has_mode;
    std::string api_setting;  // the setting naming the platform's address, as "WYK_TELEGRAM_API_URL"
    std::string api_default;
    // Asks the platform who the bot of this token is.
    std::function<ReachAnswer(const std::string& api, const std::string& token)> ask;
    // The bot's user name in the platform's answer, or empty.
    std::function<std::string(const json& answer)> username_of;
    std::mutex mutex;
    LinkCode code;
};

// Keeps a secret out of a text that is shown or logged.
std::string without(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "…");
    return text;
}

void register_bot(App& app, const std::shared_ptr<Bot>& bot) {
    const std::string base = "/" + bot->name;
    const std::string token_key = bot->name + "_token";

    app.router.get(base + "/status", [&app, bot, token_key](const Request&) {
        std::lock_guard lock(bot->mutex);
        json s = stored(app, bot->name);
        json out = {{"configured", !secret(app, token_key).empty()}};
        if (!out["configured"]) return Response::json_body({{"configured", false}, {"connected", false}});
        out["connected"] = s.value("connected", false);
        if (s.contains("username")) out["bot"] = {{"username", s["username"]}};
        if (bot->has_mode) out["mode"] = "polling";
        if (s.contains("error")) out["error"] = s["error"];
        if (s.contains(bot->link_id)) out[bot->link_id] = s[bot->link_id];
        else if (out["connected"]) out["link_code"] = bot->code.current();
        return Response::json_body(out);
    });

    app.router.post(base + "/set-bot-token", [&app, bot, token_key](const Request& req) {
        std::string token = trim(req.fields().required_text("token", 500));
        if (!std::regex_match(token, bot->token_shape))
            return Response::json_body({{"error", "This does not look like a " + bot->label + " bot token"}});
        std::string api = app.config.setting(bot->api_setting);
        if (auto set = app.store.get_json("connector-api:" + bot->name); set && set->is_string()) api = *set;
        if (api.empty()) api = bot->api_default;
        ReachAnswer answer = bot->ask(api, token);
        if (answer.reached && (answer.status == 401 || answer.status == 403 || answer.status == 404))
            return Response::json_body({{"error", bot->label + " refused this bot token"}});
        std::string username;
        if (answer.reached && answer.status >= 200 && answer.status < 300) {
            json parsed = json::parse(answer.body, nullptr, false);
            if (!parsed.is_discarded()) username = bot->username_of(parsed);
        }
        std::lock_guard lock(bot->mutex);
        set_secret(app, token_key, &token);
        bot->code.clear();
        if (username.empty()) {
            std::string error = !answer.reached
                                    ? bot->label + " cannot be reached: " + without(answer.error, token)
                                    : bot->label + " answered " + std::to_string(answer.status) + " without the bot's name";
            store(app, bot->name, {{"connected", false}, {"error", error}});
            log_error(bot->label + " bot not connected: " + error);
            return Response::json_body({{"error", error}});
        }
        store(app, bot->name, {{"connected", true}, {"username", username}});
        log_info(bot->label + " bot connected as @" + username);
        return Response::json_body({{"bot", {{"username", username}}}});
    });

    app.router.post(base + "/disconnect", [&app, bot, token_key](const Request&) {
        std::lock_guard lock(bot->mutex);
        set_secret(app, token_key, nullptr);
        store(app, bot->name, json::object());
        bot->code.clear();
        log_info(bot->label + " bot disconnected");
        return Response::json_body({{"ok", true}});
    });

    if (!app.config.test_hooks) return;

    // A message reaching the bot: {"<chat_id|channel_id>": ..., "text": "..."}. It links that chat when the
    // text is the code the app shows.
    app.router.post("/api/test" + base + "/message", [&app, bot](const Request& req) {
        json body = req.json_object();
        if (!body.contains(bot->link_id) || !(body[bot->link_id].is_string() || body[bot->link_id].is_number()))
            throw HttpError(422, bot->link_id + " is required");
        std::string text = Fields(body).text("text", std::string::npos).value_or("");
        std::lock_guard lock(bot->mutex);
        json s = stored(app, bot->name);
        if (!s.value("connected", false)) throw HttpError(409, "The bot is not connected");
        if (s.contains(bot->link_id) || !bot->code.matches(text))
            return Response::json_body({{"linked", false}});
        s[bot->link_id] = body[bot->link_id];
        store(app, bot->name, s);
        log_info(bot->label + " chat linked");
        return Response::json_body({{"linked", true}});
    });

    // The platform's address for this process: {"url": "http://127.0.0.1:..."} (a test server playing it).
    app.router.post("/api/test" + base + "/api", [&app, bot](const Request& req) {
        app.store.put_json("connector-api:" + bot->name, req.fields().required_text("url", 2000));
        return Response::json_body({{"ok", true}});
    });

    // The bot platform refusing the token (or accepting it again): {"error": "..."} or {"error": null}.
    app.router.post("/api/test" + base + "/fail", [&app, bot](const Request& req) {
        json body = req.json_object();
        std::lock_guard lock(bot->mutex);
        json s = stored(app, bot->name);
        if (body.contains("error") && body["error"].is_string()) {
            s["connected"] = false;
            s["error"] = body["error"];
        } else {
            s["connected"] = true;
            s.erase("error");
        }
        store(app, bot->name, s);
        return Response::json_body({{"ok", true}});
    });
}

// A stand-in picture for the pairing code: a grid drawn from random bits.
std::string qr_picture() {
    std::string bits = random_hex(32), rects;
    for (int i = 0; i < 256; ++i) {
        int nibble = std::stoi(bits.substr(i / 4, 1), nullptr, 16);
        if (nibble >> (i % 4) & 1)
            rects += "<rect x='" + std::to_string(i % 16 * 2 + 4) + "' y='" + std::to_string(i / 16 * 2 + 4) +
                     "' width='2' height='2'/>";
    }
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 40'><rect width='40' height='40' "
                      "fill='white'/>" + rects + "</svg>";
    return "data:image/svg+xml;utf8," + url_encode(svg);
}

void register_whatsapp(App& app) {
    struct State {
        std::mutex mutex;
        LinkCode code;
        bool code_issued = false;
        std::string qr;
    };
    auto st = std::make_shared<State>();

    app.router.get("/whatsapp/status", [&app, st](const Request&) {
        std::lock_guard lock(st->mutex);
        json s = stored(app, "whatsapp");
        if (!s.value("connected", false)) {
            if (st->qr.empty()) st->qr = qr_picture();
            return Response::json_body({{"connected", false}, {"qr", st->qr}});
        }
        json out = {{"connected", true}, {"phone", s.value("phone", "")}};
        if (s.contains("linked_phone")) out["linked_phone"] = s["linked_phone"];
        return Response::json_body(out);
    });

    app.router.post("/whatsapp/generate-link-token", [&app, st](const Request&) {
        std::lock_guard lock(st->mutex);
        if (!stored(app, "whatsapp").value("connected", false)) throw HttpError(409, "WhatsApp is not paired");
        st->code.clear();
        st->code_issued = true;
        return Response::json_body({{"token", st->code.current()}});
    });

    app.router.post("/whatsapp/logout", [&app, st](const Request&) {
        std::lock_guard lock(st->mutex);
        store(app, "whatsapp", json::object());
        st->code.clear();
        st->code_issued = false;
        st->qr.clear();
        log_info("WhatsApp bridge logged out");
        return Response::json_body({{"ok", true}});
    });

    if (!app.config.test_hooks) return;

    // The phone scanning the pairing code: {"phone": "+33..."}.
    app.router.post("/api/test/whatsapp/pair", [&app, st](const Request& req) {
        std::string phone = req.fields().required_text("phone", 40);
        std::lock_guard lock(st->mutex);
        store(app, "whatsapp", {{"connected", true}, {"phone", phone}});
        st->qr.clear();
        return Response::json_body({{"ok", true}});
    });

    // A message reaching the bridge: {"from": "+33...", "text": "..."}; the link code links its sender.
    app.router.post("/api/test/whatsapp/message", [&app, st](const Request& req) {
        Fields f = req.fields();
        std::string from = f.required_text("from", 40);
        std::string text = f.text("text", 1000).value_or("");
        std::lock_guard lock(st->mutex);
        json s = stored(app, "whatsapp");
        if (!s.value("connected", false)) throw HttpError(409, "WhatsApp is not paired");
        if (s.contains("linked_phone") || !st->code_issued || !st->code.matches(text))
            return Response::json_body({{"linked", false}});
        st->code_issued = false;
        s["linked_phone"] = from;
        store(app, "whatsapp", s);
        return Response::json_body({{"linked", true}});
    });
}

bool web_address(const std::string& url) {
    static const std::regex shape(R"(^https?://[A-Za-z0-9.\-\[\]:]+(:[0-9]{1,5})?(/[^\s]*)?$)");
    return url.size() <= 2000 && std::regex_match(url, shape);
}

void register_bluebubbles(App& app) {
    auto mutex = std::make_shared<std::mutex>();

    app.router.get("/bluebubbles/status", [&app](const Request&) {
        json s = stored(app, "bluebubbles");
        bool configured = !secret(app, "bluebubbles_password").empty() && s.contains("url");
        if (!configured) return Response::json_body({{"configured", false}, {"connected", false}});
        json out = {{"configured", true}, {"connected", s.value("connected", false)}};
        if (out["connected"] && s.contains("server_version")) out["server_version"] = s["server_version"];
        if (s.contains("linked_address")) out["linked_address"] = s["linked_address"];
        return Response::json_body(out);
    });

    app.router.post("/bluebubbles/configure", [&app, mutex](const Request& req) {
        Fields f = req.fields();
        std::string url = trim(f.text("url", 2000).value_or(""));
        std::string password = trim(f.text("password", 1000).value_or(""));
        if (!web_address(url))
            return Response::json_body({{"ok", false}, {"error", "The server address must be an http or https address"}});
        if (password.empty()) return Response::json_body({{"ok", false}, {"error", "The password is required"}});
        // The server's own answer decides: reached, password taken, its version.
        std::string base = url.back() == '/' ? url.substr(0, url.size() - 1) : url;
        ReachAnswer answer = reach_get(base + "/api/v1/server/info?password=" + url_encode(password));
        if (!answer.reached)
            return Response::json_body(
                {{"ok", false}, {"error", "The BlueBubbles server cannot be reached: " + without(answer.error, password)}});
        if (answer.status == 401 || answer.status == 403)
            return Response::json_body({{"ok", false}, {"error", "The BlueBubbles server refused this password"}});
        json info = json::parse(answer.body, nullptr, false);
        if (answer.status < 200 || answer.status >= 300 || !info.is_object())
            return Response::json_body({{"ok", false},
                                        {"error", "The address answered " + std::to_string(answer.status) +
                                                      ", not as a BlueBubbles server"}});
        json state = {{"url", url}, {"connected", true}};
        if (info.contains("data") && info["data"].is_object() && info["data"].contains("server_version") &&
            info["data"]["server_version"].is_string())
            state["server_version"] = info["data"]["server_version"];
        std::lock_guard lock(*mutex);
        set_secret(app, "bluebubbles_password", &password);
        store(app, "bluebubbles", state);
        return Response::json_body({{"ok", true}});
    });

    app.router.post("/bluebubbles/link", [&app, mutex](const Request& req) {
        std::string address = trim(req.fields().required_text("address", 320));
        static const std::regex phone(R"(^\+?[0-9][0-9 ]{5,19}$)");
        static const std::regex mail(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
        if (!std::regex_match(address, phone) && !std::regex_match(address, mail))
            throw HttpError(422, "The address must be a phone number or an e-mail address");
        std::lock_guard lock(*mutex);
        json s = stored(app, "bluebubbles");
        if (!s.contains("url")) throw HttpError(409, "BlueBubbles is not configured");
        s["linked_address"] = address;
        store(app, "bluebubbles", s);
        return Response::json_body({{"ok", true}});
    });

    app.router.post("/bluebubbles/disconnect", [&app, mutex](const Request&) {
        std::lock_guard lock(*mutex);
        set_secret(app, "bluebubbles_password", nullptr);
        store(app, "bluebubbles", json::object());
        return Response::json_body({{"ok", true}});
    });
}

struct Integration {
    const char* service;
    const char* label;
    const char* color;
};

constexpr Integration kIntegrations[] = {
    {"gmail", "Gmail", "#EA4335"},         {"outlook", "Outlook", "#0078D4"}, {"slack", "Slack", "#4A154B"},
    {"notion", "Notion", "#000000"},       {"hubspot", "HubSpot", "#FF7A59"}, {"linear", "Linear", "#5E6AD2"},
    {"github", "GitHub", "#18181B"},       {"figma", "Figma", "#F24E1E"},     {"google_ads", "Google Ads", "#4285F4"},
    {"salesforce", "Salesforce", "#00A1E0"},
};

void register_cloud_integrations(App& app) {
    auto key = [](const cloud::User& u) { return "integrations:" + u.account_id; };

    app.router.get(
        "/api/orvik/integrations",
        [&app, key](const Request& req) {
            cloud::User u = cloud::signed_in_user(app, req);
            json connected = app.store.get_json(key(u)).value_or(json::object());
            json list = json::array();
            for (const auto& i : kIntegrations) {
                json item = {{"service", i.service}, {"label", i.label}, {"icon_color", i.color}};
                bool on = connected.contains(i.service);
                item["connected"] = on;
                if (on && connected[i.service].is_string()) item["display_name"] = connected[i.service];
                list.push_back(item);
            }
            json out = {{"integrations", list}};
            if (!app.store.get_json("integrations:no-manage-url"))
                out["manage_url"] = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/orvik/integrations/manage";
            return Response::json_body(out);
        },
        Access::SignedIn);

    app.router.get(
        "/api/orvik/integrations/manage",
        [](const Request&) {
            Response r;
            r.content_type = "text/html; charset=utf-8";
            r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvik integrations</title></head>"
                     "<body><main><h1>Integrations</h1><p>Connect your tools to your Orvik account here.</p>"
                     "</main></body></html>";
            r.set_header("Content-Security-Policy", "default-src 'none'");
            return r;
        },
        Access::Open);

    if (!app.config.test_hooks) return;

    // {"service", "connected", "display_name"?} for the signed-in account, or {"manage_url": false}.
    app.router.post(
        "/api/test/orvik/integrations",
        [&app, key](const Request& req) {
            json body = req.json_object();
            if (body.contains("manage_url")) {
                if (body["manage_url"] == false) app.store.put_json("integrations:no-manage-url", true);
                else app.store.run("DELETE FROM kv WHERE key = 'integrations:no-manage-url'");
                return Response::json_body({{"ok", true}});
            }
            cloud::User u = cloud::signed_in_user(app, req);
            std::string service = req.fields().required_text("service", 100);
            json connected = app.store.get_json(key(u)).value_or(json::object());
            if (body.value("connected", false)) connected[service] = body.value("display_name", "");
            else connected.erase(service);
            app.store.put_json(key(u), connected);
            return Response::json_body({{"ok", true}});
        },
        Access::SignedIn);
}

}  // namespace

void register_connector_routes(App& app) {
    auto telegram = std::make_shared<Bot>();
    telegram->name = "telegram";
    telegram->label = "Telegram";
    telegram->link_id = "chat_id";
    telegram->token_shape = std::regex(R"(^[0-9]{5,12}:[A-Za-z0-9_-]{30,60}$)");
    telegram->has_mode = true;
    telegram->api_setting = "WYK_TELEGRAM_API_URL";
    telegram->api_default = "https://api.telegram.org";
    telegram->ask = [](const std::string& api, const std::string& token) {
        return reach_get(api + "/bot" + token + "/getMe");
    };
    telegram->username_of = [](const json& a) {
        const json* r = a.contains("result") && a["result"].is_object() ? &a["result"] : nullptr;
        return a.value("ok", false) && r && r->contains("username") && (*r)["username"].is_string()
                   ? (*r)["username"].get<std::string>()
                   : std::string();
    };
    register_bot(app, telegram);

    auto discord = std::make_shared<Bot>();
    discord->name = "discord";
    discord->label = "Discord";
    discord->link_id = "channel_id";
    discord->token_shape = std::regex(R"(^[A-Za-z0-9_-]{20,40}\.[A-Za-z0-9_-]{4,10}\.[A-Za-z0-9_-]{20,60}$)");
    discord->has_mode = false;
    discord->api_setting = "WYK_DISCORD_API_URL";
    discord->api_default = "https://discord.com/api/v10";
    discord->ask = [](const std::string& api, const std::string& token) {
        return reach_get(api + "/users/@me", {"Authorization: Bot " + token});
    };
    discord->username_of = [](const json& a) {
        return a.is_object() && a.contains("username") && a["username"].is_string() ? a["username"].get<std::string>()
                                                                                      : std::string();
    };
    register_bot(app, discord);

    register_whatsapp(app);
    register_bluebubbles(app);
    register_cloud_integrations(app);
}

}  // namespace wyk::backend
