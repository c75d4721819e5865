// The provider keys at /api-keys: kept in provider-keys.json (mode 0600) in the data folder. Answers tell only
// whether each key is stored and whether the running stand-in has it loaded, never a value.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/chat_model.h"
#include "services/cloud.h"
#include "services/provider_keys.h"

namespace wyk::backend {

namespace {

struct KeySpec {
    const char* name;
    bool secret;  // stored under "api_key"; otherwise under "value"
    bool live;    // the stand-in reads it from the file on each use: active at once, no restart
};

// The OpenAI entry feeds the chat's model forwarding, which reads the file per request; the deployment
// tokens are read when used too. Everything else is read once at start.
constexpr KeySpec kKeys[] = {
    {"openai", true, true},
    {"anthropic", true, false},
    {"aws_access_key", true, false},
    {"aws_secret_key", true, false},
    {"google", true, false},
    {"elevenlabs", true, false},
    {"azure_speech_key", true, false},
    {"azure_speech_region", false, false},
    {"github", true, true},
    {"vercel", true, true},
    {"neon_api_key", true, true},
    {"twilio_account_sid", true, false},
    {"twilio_auth_token", true, false},
    {"twilio_phone_number", false, false},
    {"user_phone_number", false, false},
};

// Fields of the OpenAI entry besides its key: the OpenAI-compatible address and model.
constexpr std::pair<const char*, const char*> kOpenAiExtras[] = {{"openai_base_url", "base_url"},
                                                                  {"openai_model", "model"}};

constexpr size_t kMaxValue = 4096;

const KeySpec* find_key(const std::string& name) {
    for (const auto& k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

std::string entry_digest(const json& keys, const char* name) {
    return keys.contains(name) ? cloud::digest(keys[name].dump()) : std::string();
}

// What the running stand-in loaded: digests of each entry as it was at start (live keys follow the file).
struct Loaded {
    std::mutex mutex;
    std::map<std::string, std::string> at_start;
};

json status_json(const json& keys, Loaded& loaded) {
    json in_file = json::object(), now = json::object();
    bool needs_restart = false;
    std::lock_guard lock(loaded.mutex);
    for (const auto& k : kKeys) {
        std::string stored = entry_digest(keys, k.name);
        const std::string& started = loaded.at_start[k.name];
        // the OpenAI entry may hold its address and model without a key
        bool held = keys.contains(k.name) && keys[k.name].is_object() && keys[k.name].contains(k.secret ? "api_key" : "value");
        in_file[k.name] = held;
        // A start-time key replaced since the start is not the one loaded; a removed one stays loaded.
        now[k.name] = k.live ? held : !started.empty() && (stored == started || stored.empty());
        if (!k.live && stored != started) needs_restart = true;
    }
    json endpoint = json::object();
    if (keys.contains("openai") && keys["openai"].is_object()) {
        for (const char* field : {"base_url", "model"})
            if (keys["openai"].contains(field)) endpoint[field] = keys["openai"][field];
    }
    return {{"in_file", in_file}, {"loaded", now}, {"needs_restart", needs_restart}, {"openai_endpoint", endpoint}};
}

// Checks a whole body before anything is written: known names, texts, not blank once trimmed.
std::vector<std::pair<std::string, std::string>> read_update(const json& body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : body.items()) {
        bool extra = std::any_of(std::begin(kOpenAiExtras), std::end(kOpenAiExtras),
                                 [&](const auto& e) { return name == e.first; });
        if (!extra && !find_key(name)) throw HttpError(422, "Unknown key: " + name);
        if (!value.is_string()) throw HttpError(422, "Value must be a string: " + name);
        std::string text = trim(value.get<std::string>());
        if (text.empty()) throw HttpError(422, "Value is empty: " + name);
        if (text.size() > kMaxValue) throw HttpError(422, "Value is too long: " + name);
        if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            throw HttpError(422, "Value holds control characters: " + name);
        if (name == "openai_base_url" && !plain_base_url(text))
            throw HttpError(422,
                            "The OpenAI-compatible address must be a plain http:// or https:// address "
                            "(host, port and path; no user name, query or fragment)");
        out.emplace_back(name, text);
    }
    if (out.empty()) throw HttpError(422, "No key given");
    return out;
}

// The OpenAI key is bound to the address it was entered for: a new address saved without a new key forgets it.
void forget_key_on_new_address(json& keys, const std::vector<std::pair<std::string, std::string>>& update) {
    std::string address;
    bool new_key = false;
    for (const auto& [name, text] : update) {
        if (name == "openai_base_url") address = text;
        if (name == "openai") new_key = true;
    }
    if (address.empty() || new_key || !keys.contains("openai") || !keys["openai"].is_object()) return;
    while (!address.empty() && address.back() == '/') address.pop_back();
    if (address != stored_base_url(keys["openai"]) && keys["openai"].erase("api_key"))
        log_info("Provider keys: the OpenAI key was forgotten, its address changed");
}

}  // namespace

void register_provider_key_routes(App& app) {
    auto loaded = std::make_shared<Loaded>();
    {
        json keys = provider_key_file(app).read();
        for (const auto& k : kKeys) loaded->at_start[k.name] = entry_digest(keys, k.name);
    }

    app.router.get("/api-keys", [&app, loaded](const Request&) {
        return Response::json_body(status_json(provider_key_file(app).read(), *loaded));
    });

    app.router.put("/api-keys", [&app, loaded](const Request& req) {
        auto update = read_update(req.json_object());
        std::vector<std::string> names;
        try {
            provider_key_file(app).update([&](json& keys) {
                forget_key_on_new_address(keys, update);
                for (const auto& [name, text] : update) {
                    std::string entry = name, field;
                    for (const auto& [extra, inner] : kOpenAiExtras)
                        if (name == extra) entry = "openai", field = inner;
                    if (field.empty()) field = find_key(name)->secret ? "api_key" : "value";
                    if (!keys[entry].is_object()) keys[entry] = json::object();
                    keys[entry][field] = text;
                    names.push_back(name);
                }
            });
        } catch (const std::runtime_error& e) {
            log_error(std::string("Provider keys not saved: ") + e.what());
            throw HttpError(500, "Could not save the keys");
        }
        log_info("Provider keys saved: " + [&] {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            return list;
        }());
        return Response::json_body(status_json(provider_key_file(app).read(), *loaded));
    });

    // Whether the chat's model answers: its address asked for its models with the key. Nothing is stored.
    app.router.post(
        "/api-keys/check",
        [&app](const Request&) {
            auto model = configured_model(app);
            if (!model) return Response::json_body({{"ok", false}, {"reason", "not_configured"}});
            ModelListing listing = list_models(*model);
            json answer = {{"ok", listing.reason.empty()}, {"base_url", model->base_url}, {"model", model->model}};
            if (!listing.reason.empty()) {
                answer.update({{"reason", listing.reason}, {"status", listing.status}, {"detail", listing.detail}});
                log_warn("Model check of " + model->base_url + " failed: " + listing.reason);
            } else {
                answer["models"] = listing.models;
                answer["model_listed"] =
                    std::find(listing.models.begin(), listing.models.end(), model->model) != listing.models.end();
            }
            return Response::json_body(answer);
        },
        RouteOptions(Access::Token, Work::Blocking));

    app.router.del("/api-keys/{name}", [&app, loaded](const Request& req) {
        std::string name = req.param("name");
        if (!find_key(name)) throw HttpError(404, "Unknown key: " + name);
        try {
            provider_key_file(app).update([&](json& keys) { keys.erase(name); });
        } catch (const std::runtime_error& e) {
            log_error(std::string("Provider key not removed: ") + e.what());
            throw HttpError(500, "Could not remove the key");
        }
        log_info("Provider key removed: " + name);
        return Response::json_body(status_json(provider_key_file(app).read(), *loaded));
    });
}

}  // namespace wyk::backend
