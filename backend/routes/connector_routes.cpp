// The messaging connectors (/telegram, /discord, /whatsapp, /bluebubbles), and the cloud account's
// integrations (/api/orvik/integrations). Each messaging channel is a service of its own
// (services/channels/); these routes only hand the requests to it.
#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/channels/bluebubbles.h"
#include "services/channels/discord.h"
#include "services/channels/telegram.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

// Connects HTTP routes to the messaging channels and serves the list of an account's integrations.
// register_connector_routes creates one object per channel, hands it to the App's services and
// captures the same shared_ptr in its route handlers, so routes and background work act on one
// state. Channel answers pass through localized_answer on their way out. The integrations need no
// channel object: they are read from the store under a key made from the account id.
const RouteOptions kBlocking{Access::Token, Work::Blocking};

// A channel's answer with its "error" in the language the page asks for.
Response localized_answer(const Request& req, json answer) {
    // Edits the answer in place, which is why it is taken by value.
    localize_error_member(req, answer);
    return Response::json_body(answer);
}

// Registers the same three routes for any BotChannel, with the name as the first path segment:
// "telegram" gives /telegram/status, /telegram/set-bot-token and /telegram/disconnect. The
// handlers copy the shared_ptr and so keep the channel alive as long as the routes exist.
void register_bot(App& app, const std::string& name, const std::shared_ptr<channels::BotChannel>& bot) {
    const std::string base = "/" + name;
    app.router.get(base + "/status", [bot](const Request& req) { return localized_answer(req, bot->status()); });
    app.router.post(
        base + "/set-bot-token",
        [bot](const Request& req) { return localized_answer(req, bot->set_token(req.fields().required_text("token", 500))); },
        kBlocking);
    app.router.post(
        base + "/disconnect",
        [bot](const Request&) {
            bot->disconnect();
            return Response::json_body({{"ok", true}});
        },
        kBlocking);
}

void register_whatsapp(App& app) {
    // No WhatsApp bridge is built into this stand-in: the status says so and nothing pairs.
    app.router.get("/whatsapp/status", [](const Request&) {
        return Response::json_body({{"connected", false}, {"available", false}});
    });
    // Throws in place of returning, so the lambda needs its return type spelled out. Logout below
    // still answers ok, since there is no session to end.
    app.router.post("/whatsapp/generate-link-token", [](const Request&) -> Response {
        throw HttpError(501, "WhatsApp is not available in this build");
    });
    app.router.post("/whatsapp/logout", [](const Request&) { return Response::json_body({{"ok", true}}); });
}

void register_bluebubbles(App& app, const std::shared_ptr<channels::BlueBubblesChannel>& imessage) {
    app.router.get(
        "/bluebubbles/status", [imessage](const Request& req) { return localized_answer(req, imessage->status()); },
        kBlocking);
    app.router.post(
        "/bluebubbles/configure",
        [imessage](const Request& req) {
            Fields f = req.fields();
            // A field that is left out reaches configure as an empty string, so the channel
            // decides what an incomplete form means.
            return localized_answer(req, imessage->configure(f.text("url", 2000).value_or(""), f.text("password", 1000).value_or("")));
        },
        kBlocking);
    app.router.post("/bluebubbles/link", [imessage](const Request& req) {
        imessage->link(req.fields().required_text("address", 320));
        return Response::json_body({{"ok", true}});
    });
    app.router.post(
        "/bluebubbles/disconnect",
        [imessage](const Request& req) {
            // The body is optional. Testing it for emptiness first means the fields are not parsed
            // when there is none, and keep_server then counts as false.
            imessage->disconnect(!req.body.empty() && req.fields().flag("keep_server"));
            return Response::json_body({{"ok", true}});
        },
        kBlocking);
}

struct Integration {
    const char* service;
    const char* label;
    const char* color;
};

// Sets both which services are listed and their order in the answer. The first member is also the
// key under which a connection is stored, so changing it would make a stored connection show as
// not connected.
constexpr Integration kIntegrations[] = {
    {"gmail", "Gmail", "#EA4335"},         {"outlook", "Outlook", "#0078D4"}, {"slack", "Slack", "#4A154B"},
    {"notion", "Notion", "#000000"},       {"hubspot", "HubSpot", "#FF7A59"}, {"linear", "Linear", "#5E6AD2"},
    {"github", "GitHub", "#18181B"},       {"figma", "Figma", "#F24E1E"},     {"google_ads", "Google Ads", "#4285F4"},
    {"salesforce", "Salesforce", "#00A1E0"},
};

void register_cloud_integrations(App& app) {
    // The entry belongs to the account: account id "acc1" gives "integrations:acc1". The handlers
    // capture this lambda by copy because it ends with this function.
    auto key = [](const cloud::User& u) { return "integrations:" + u.account_id; };

    app.router.get(
        "/api/orvik/integrations",
        [&app, key](const Request& req) {
            cloud::User u = cloud::signed_in_user(app, req);
            json connected = app.store.get_json(key(u)).value_or(json::object());
            json list = json::array();
            for (const auto& i : kIntegrations) {
                json item = {{"service", i.service}, {"label", i.label}, {"icon_color", i.color}};
                // The stored object maps a service to its display name, and the mere presence of
                // the key means connected. {"slack": "Team"} lists Slack as connected with that
                // name and the others as not connected. An account without an entry starts from an
                // empty object.
                bool on = connected.contains(i.service);
                item["connected"] = on;
                if (on && connected[i.service].is_string()) item["display_name"] = connected[i.service];
                list.push_back(item);
            }
            json out = {{"integrations", list}};
            // Only the presence of this entry counts, not its value. It is one entry for the whole
            // store, so it hides the address for all accounts.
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
            // The policy keeps the page from loading scripts, styles or images; plain markup is
            // all it can show.
            r.set_header("Content-Security-Policy", "default-src 'none'");
            return r;
        },
        Access::Open);

    // Everything after this return exists only with test hooks on, so an ordinary route has to be
    // registered above it.
    if (!app.config.test_hooks) return;

    // {"service", "connected", "display_name"?} for the signed-in account, or {"manage_url": false}.
    app.router.post(
        "/api/test/orvik/integrations",
        [&app, key](const Request& req) {
            json body = req.json_object();
            // A body with "manage_url" only switches the address off or on and ends here, ignoring
            // any service in it. Exactly false hides it, and any other value deletes the entry and
            // so brings it back.
            if (body.contains("manage_url")) {
                if (body["manage_url"] == false) app.store.put_json("integrations:no-manage-url", true);
                else app.store.run("DELETE FROM kv WHERE key = 'integrations:no-manage-url'");
                return Response::json_body({{"ok", true}});
            }
            cloud::User u = cloud::signed_in_user(app, req);
            std::string service = req.fields().required_text("service", 100);
            json connected = app.store.get_json(key(u)).value_or(json::object());
            // Without a display name an empty string is stored, which still counts as connected.
            // Leaving out "connected" means false and removes the service; removing one that is
            // not there does nothing. The name is not checked against kIntegrations, and one that
            // is not in that table never shows in the list.
            if (body.value("connected", false)) connected[service] = body.value("display_name", "");
            else connected.erase(service);
            app.store.put_json(key(u), connected);
            return Response::json_body({{"ok", true}});
        },
        Access::SignedIn);
}

}  // namespace

void register_connector_routes(App& app) {
    auto telegram = std::make_shared<channels::TelegramChannel>(app);
    auto discord = std::make_shared<channels::DiscordChannel>(app);
    auto imessage = std::make_shared<channels::BlueBubblesChannel>(app);
    // stopped with the App's background work, before the routes and the store go
    app.services.push_back(telegram);
    app.services.push_back(discord);
    app.services.push_back(imessage);
    register_bot(app, "telegram", telegram);
    register_bot(app, "discord", discord);
    register_whatsapp(app);
    register_bluebubbles(app, imessage);
    register_cloud_integrations(app);
    // Resumed only after all routes above are registered and the channels are in the App's
    // services, so whatever resuming starts is already covered by the App's shutdown.
    telegram->resume();
    discord->resume();
    imessage->resume();

    if (!app.config.test_hooks) return;
    // The platforms' addresses for this process: {"url": "http://127.0.0.1:..."} (a test's stand-in of the
    // platform); for Discord also {"gateway": "ws://127.0.0.1:..."}.
    app.router.post("/api/test/telegram/api", [telegram](const Request& req) {
        telegram->set_api(req.fields().required_text("url", 2000));
        return Response::json_body({{"ok", true}});
    });
    app.router.post("/api/test/discord/api", [discord](const Request& req) {
        Fields f = req.fields();
        discord->set_api(f.required_text("url", 2000));
        // The gateway is optional; when it is left out, the one in use stays as it is and only the
        // address of the API changes.
        if (auto gateway = f.text("gateway", 2000)) discord->set_gateway(*gateway);
        return Response::json_body({{"ok", true}});
    });
}

}  // namespace wyk::backend
