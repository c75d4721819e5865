// Tool servers at /mcp/servers: a registry kept in mcp-servers.json (mode 0600: configurations may carry
// tokens in their environment or headers). An address is connected over streamable HTTP; a command is run only
// when the user added it after seeing it whole (the add request is that confirmation). Every server that is
// switched on is kept connected by services/tool_servers.h, from the start on, and the list shows its live
// state; its tools are offered to the agent.
#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include "core/log.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/mcp_client.h"
#include "services/provider_keys.h"
#include "services/tool_servers.h"

namespace wyk::backend {

namespace {

// Pasted text or a client's JSON becomes a registry entry of name, enabled flag and configuration,
// and the entry drives a live connection. Parsing only proposes a name and configuration; adding
// takes the body as new input and checks it again before anything is stored. The handlers that
// change a server write the registry first and tell the shared ToolServers object afterwards, so a
// failed write leaves the running servers as they were. Listing joins the two sides: the registry
// says which servers exist, ToolServers how each enabled one is doing.
constexpr size_t kMaxInput = 20000;
constexpr size_t kMaxErrorBytes = 300;

SecretFile& server_file(App& app) { return data_secret_file(app, "mcp-servers.json"); }

// {"servers": [{"name", "enabled", "config"}]}
json servers_of(const json& doc) {
    // A missing or wrongly typed "servers" member reads as an empty list, so callers can loop
    // without checking. The result is a copy: a change to it has to be assigned back to
    // doc["servers"].
    return doc.contains("servers") && doc["servers"].is_array() ? doc["servers"] : json::array();
}

bool has_control(const std::string& s) {
    // The unsigned parameter matters: with a signed char the bytes of UTF-8 letters would be
    // negative, count as below 0x20 and make accented names fail.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Splits a command line into words as a shell would quote them, without expanding anything.
std::optional<std::vector<std::string>> split_words(const std::string& text, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty argument survives: a "" b gives three
    // words, the middle one empty.
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside quotes blanks are ordinary characters. Single quotes take a backslash literally;
        // double quotes let it escape only a quote or another backslash, so "a\n" keeps both the
        // backslash and the n.
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                word += text[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            // An opening quote does not end the current word, so --dir="my files" becomes the
            // single word --dir=my files.
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // A run of blanks pushes a word only at its first blank, because in_word is false for
            // the rest.
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) {
        error = "The command has an unclosed quote";
        return std::nullopt;
    }
    // The last word usually has no blank after it, so the loop has not pushed it yet.
    if (in_word) words.push_back(word);
    return words;
}

// Each run of other characters becomes one dash, and dashes at the end are dropped: "My Server!"
// gives "My-Server". A name with nothing usable left becomes "server", so the result is not empty.
std::string clean_name(std::string s) {
    std::string out;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out += c;
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.size() > 60) out.resize(60);
    return out.empty() ? "server" : out;
}

// A name from a command: the package a runner starts, else the program's file name.
std::string name_from_command(const std::vector<std::string>& words) {
    // These programs start a package named in their arguments, so their own name would say little
    // about the server.
    static const std::vector<std::string> runners = {"npx", "uvx", "bunx", "pipx", "pnpx"};
    // Needs at least one word, which both callers ensure. Without a slash find_last_of gives npos,
    // and npos + 1 wraps to 0, so the whole word is kept.
    std::string program = words[0].substr(words[0].find_last_of('/') + 1);
    std::string pick = program;
    if (std::find(runners.begin(), runners.end(), program) != runners.end()) {
        for (size_t i = 1; i < words.size(); ++i)
            if (!words[i].empty() && words[i][0] != '-') {
                pick = words[i];
                break;
            }
    }
    if (!pick.empty() && pick[0] == '@' && pick.find('/') != std::string::npos) pick = pick.substr(pick.find('/') + 1);
    // The search starts at 1 so that a leading @ without a slash is not taken for a version mark,
    // which would leave an empty name.
    if (size_t at = pick.find('@', 1); at != std::string::npos) pick.resize(at);
    return clean_name(pick);
}

std::string name_from_url(const std::string& url) {
    // The captured host ends before a port, path, query or fragment.
    static const std::regex host(R"(^https?://([^/:?#]+))");
    std::smatch m;
    std::string h = std::regex_search(url, m, host) ? m[1].str() : "server";
    if (h.rfind("www.", 0) == 0) h = h.substr(4);
    if (h.rfind("mcp.", 0) == 0) h = h.substr(4);
    if (size_t dot = h.find('.'); dot != std::string::npos && h.find_first_not_of("0123456789.") != std::string::npos)
        h.resize(dot);
    return clean_name(h);
}

bool web_url(const std::string& url) {
    static const std::regex shape(R"(^https?://[^\s/?#]+(/[^\s]*)?$)");
    // The length is tested first so that the regular expression, whose work and stack use can grow
    // with the text, is not run on more than 2000 bytes.
    return url.size() <= 2000 && std::regex_match(url, shape);
}

// One server's configuration from the Claude Desktop form ({"command", "args", "env"} or {"url", ...}).
json config_from_entry(const json& entry, std::string& error) {
    // Failure is told by a null result with the reason in error; the caller has to test for null
    // before using the configuration.
    if (!entry.is_object()) {
        error = "A server entry must be an object";
        return nullptr;
    }
    // When an entry has both members, the command wins and the url is ignored.
    if (entry.contains("command")) {
        if (!entry["command"].is_string() || trim(entry["command"].get<std::string>()).empty()) {
            error = "\"command\" must be a text";
            return nullptr;
        }
        // Program and arguments are joined into one list: command "npx" with args ["-y", "x"] is
        // stored as ["npx", "-y", "x"]. The command text is not split, so a path with blanks stays
        // one word.
        json argv = json::array({entry["command"]});
        if (entry.contains("args")) {
            if (!entry["args"].is_array() ||
                !std::all_of(entry["args"].begin(), entry["args"].end(), [](const json& a) { return a.is_string(); })) {
                error = "\"args\" must be a list of texts";
                return nullptr;
            }
            for (const auto& a : entry["args"]) argv.push_back(a);
        }
        json config = {{"type", "stdio"}, {"command", argv}};
        // Copied as it stands. The parse answer lists the names that would be refused, and
        // checked_entry enforces the rules when the server is added.
        if (entry.contains("env")) config["env"] = entry["env"];
        return config;
    }
    if (entry.contains("url")) {
        if (!entry["url"].is_string() || !web_url(entry["url"])) {
            error = "\"url\" must be an http or https address";
            return nullptr;
        }
        std::string type = entry.value("type", "streamable_http");
        // Other spellings of the same transport are folded into the one used here; a type outside
        // these is passed on unchanged.
        if (type == "http" || type == "streamable-http" || type == "streamableHttp") type = "streamable_http";
        json config = {{"type", type}, {"url", entry["url"]}};
        if (entry.contains("headers")) config["headers"] = entry["headers"];
        return config;
    }
    error = "A server needs a \"command\" or a \"url\"";
    return nullptr;
}

// The names of the configuration's environment that cannot be set (the page names them before adding).
json refused_env(const json& config) {
    // Refused names are reported beside the configuration rather than as an error, so the user
    // still sees the parsed server. Adding it with such a name answers 422.
    json out = json::array();
    if (config.contains("env") && config["env"].is_object())
        for (const auto& [k, v] : config["env"].items())
            if (!mcp::env_name_problem(k).empty()) out.push_back(k);
    return out;
}

// The parse request: {name, config[, refused_env]} or {error}.
json parse_input(const std::string& raw) {
    std::string input = trim(raw);
    if (input.empty()) return {{"error", "Nothing to parse"}};
    // The first characters decide the form: an address, then JSON at an opening brace, and
    // otherwise a command line. Problems are returned as an "error" member instead of thrown, so
    // the request itself still succeeds.
    if (input.rfind("http://", 0) == 0 || input.rfind("https://", 0) == 0) {
        if (!web_url(input)) return {{"error", "Not a valid address"}};
        return {{"name", name_from_url(input)}, {"config", {{"type", "streamable_http"}, {"url", input}}}};
    }
    if (input.front() == '{') {
        auto doc = parse_json(input);
        if (!doc || !doc->is_object()) return {{"error", "Not valid JSON"}};
        // Without either wrapper this is null, which is not an object, so the tests below go on to
        // the unwrapped forms.
        json servers = doc->contains("mcpServers") ? (*doc)["mcpServers"]
                       : doc->contains("servers")  ? (*doc)["servers"]
                                                   : json();
        std::string error, name;
        json entry;
        if (servers.is_object()) {
            // An empty wrapper is refused here too, which is what makes the use of begin() on the
            // next lines valid.
            if (servers.size() != 1) return {{"error", "Paste one server at a time"}};
            name = servers.begin().key();
            entry = servers.begin().value();
        } else if (doc->contains("command") || doc->contains("url")) {
            // A bare entry carries no name; it is derived from the configuration below.
            entry = *doc;
        } else if (doc->size() == 1 && doc->begin().value().is_object()) {
            // The wrapper's inside pasted alone, such as {"files": {"command": "npx"}}: the only
            // key is the name.
            name = doc->begin().key();
            entry = doc->begin().value();
        } else {
            return {{"error", "No server found in this JSON"}};
        }
        json config = config_from_entry(entry, error);
        if (config.is_null()) return {{"error", error}};
        if (trim(name).empty())
            name = config["type"] == "stdio" ? name_from_command(config["command"].get<std::vector<std::string>>())
                                             : name_from_url(config["url"]);
        json out = {{"name", trim(name)}, {"config", config}};
        if (json refused = refused_env(config); !refused.empty()) out["refused_env"] = refused;
        return out;
    }
    std::string error;
    auto words = split_words(input, error);
    if (!words) return {{"error", error}};
    if (words->empty()) return {{"error", "Nothing to parse"}};
    return {{"name", name_from_command(*words)}, {"config", {{"type", "stdio"}, {"command", *words}}}};
}

// Checks an add body; answers the stored entry.
json checked_entry(const json& body) {
    // Problems are thrown as HttpError, so the caller gets either a complete entry or none.
    // Nothing found by an earlier parse request is relied on.
    Fields fields(body);
    std::string name = trim(fields.present_text("name", "name is required"));
    if (name.empty() || name.size() > 100 || has_control(name)) throw HttpError(422, "name must be 1 to 100 characters");
    std::string type = fields.present_text("type", "type is required");
    // The body is flat: everything but the name is the configuration, and members not checked
    // below are stored as sent.
    json config = body;
    config.erase("name");
    if (type == "stdio") {
        // A missing command gives null, which fails the list test with the same message. The order
        // of the tests matters: c[0] is read as text only once the list is known to be non-empty
        // and all texts.
        const json& c = config.value("command", json());
        if (!c.is_array() || c.empty() || c.size() > 200 ||
            !std::all_of(c.begin(), c.end(), [](const json& w) { return w.is_string() && w.get<std::string>().size() <= 4096; }) ||
            c[0].get<std::string>().empty())
            throw HttpError(422, "command must be a list of texts, the program first");
        if (config.contains("env")) {
            const json& e = config["env"];
            if (!e.is_object() || !std::all_of(e.begin(), e.end(), [](const json& v) { return v.is_string(); }))
                throw HttpError(422, "env must map names to texts");
            for (const auto& [k, v] : e.items())
                if (auto problem = mcp::env_name_problem(k); !problem.empty()) throw HttpError(422, problem);
        }
    } else {
        // Any type other than "stdio" comes here and therefore needs an address.
        if (!config.contains("url") || !config["url"].is_string() || !web_url(config["url"]))
            throw HttpError(422, "url must be an http or https address");
        if (config.contains("headers")) {
            // A line break inside a value would end the header early in the HTTP message, so
            // values with control characters are refused as well as those that are not text.
            const json& h = config["headers"];
            if (!h.is_object() || !std::all_of(h.begin(), h.end(), [](const json& v) {
                    return v.is_string() && !has_control(v.get<std::string>());
                }))
                throw HttpError(422, "headers must map names to texts");
            for (const auto& [k, v] : h.items())
                if (auto problem = mcp::header_name_problem(k); !problem.empty()) throw HttpError(422, problem);
        }
    }
    return {{"name", name}, {"enabled", true}, {"config", config}};
}

// What the list shows of a configuration: its transport and target (environment and headers stay here).
json shown_config(const json& config) {
    // Members are copied by name, so one added to the stored configuration later stays out of the
    // list until it is named here.
    json out = {{"type", text_member(config, "type")}};
    if (!config.is_object()) return out;
    if (config.contains("command")) out["command"] = config["command"];
    if (config.contains("url")) out["url"] = config["url"];
    return out;
}

// Reads the registry anew and returns a copy, so the caller sees the entry as of this call and
// cannot change the stored one through it.
std::optional<json> find_server(App& app, const std::string& name) {
    for (const auto& s : servers_of(server_file(app).read()))
        if (s.value("name", "") == name) return s;
    return std::nullopt;
}

}  // namespace

void register_mcp_routes(App& app) {
    // Shared ownership keeps the object alive for the handlers below, which capture it and run
    // long after this function has returned.
    auto servers = std::make_shared<ToolServers>();
    app.services.push_back(servers);
    app.share(servers);

    // The servers switched on are reached at start, off the server threads; until then they show "unknown".
    for (const auto& s : servers_of(server_file(app).read()))
        if (s.value("enabled", true) && s.contains("name") && s["name"].is_string()) servers->run(s, false);

    app.router.get("/mcp/servers", [&app, servers](const Request& req) {
        json list = json::array();
        for (const auto& s : servers_of(server_file(app).read())) {
            std::string name = s.value("name", "");
            bool enabled = s.value("enabled", true);
            // A disabled server is not looked up; it gets a default state, and the item below
            // shows "disabled" with 0 tools.
            ToolServerState r = enabled ? servers->state(name) : ToolServerState{};
            json item = {{"name", name},
                         {"type", text_member(s.value("config", json()), "type")},
                         {"enabled", enabled},
                         {"status", enabled ? r.status : "disabled"},
                         {"tool_count", enabled ? r.tool_count : 0},
                         {"config", shown_config(s.value("config", json()))}};
            // a server's message can be of any length: the list shows a short excerpt
            if (enabled && !r.error.empty()) item["error"] = localized(req, plain_excerpt(r.error, kMaxErrorBytes));
            list.push_back(item);
        }
        return Response::json_body({{"servers", list}});
    });

    // Stores nothing and starts nothing; the answer is only a proposal for the add request.
    app.router.post("/mcp/servers/parse", [&app](const Request& req) {
        std::string input = req.fields().required_text("input", kMaxInput);
        json out = parse_input(input);
        localize_error_member(req, out);
        if (out.contains("name")) {
            // A name already taken gets a number.
            std::string base = out["name"], name = base;
            // With files and files-2 taken, the loop ends at files-3. The name is not reserved, so
            // the add request tests it again.
            for (int i = 2; find_server(app, name); ++i) name = base + "-" + std::to_string(i);
            out["name"] = name;
        }
        return Response::json_body(out);
    });

    app.router.post(
        "/mcp/servers",
        [&app, servers](const Request& req) {
            json entry = checked_entry(req.json_object());
            std::string name = entry["name"];
            // The duplicate test runs on the document being updated, not on an earlier read. The
            // flag carries its result out of the try block, where the 409 cannot be mistaken for a
            // failed save.
            bool taken = false;
            try {
                server_file(app).update([&](json& doc) {
                    json list = servers_of(doc);
                    for (const auto& s : list) taken = taken || s.value("name", "") == name;
                    if (taken) return;
                    list.push_back(entry);
                    doc["servers"] = list;
                });
            } catch (const std::runtime_error& e) {
                log_error(std::string("Tool servers not saved: ") + e.what());
                throw HttpError(500, "Could not save the server");
            }
            if (taken) throw HttpError(409, "A server named " + name + " exists already");
            log_info("Tool server added: " + name);
            // Started only after the entry is saved, so a failed save does not leave a server
            // running that the registry does not know.
            servers->run(entry, true);
            return Response::json_body({{"ok", true}});
        },
        RouteOptions(Access::Token, Work::Blocking));

    app.router.del(
        "/mcp/servers/{name}",
        [&app, servers](const Request& req) {
            std::string name = req.param("name");
            bool found = false;
            // The list is rebuilt without the named entry. An unknown name writes the same entries
            // back and is answered with 404 afterwards.
            server_file(app).update([&](json& doc) {
                json list = json::array();
                for (const auto& s : servers_of(doc)) {
                    if (s.value("name", "") == name) found = true;
                    else list.push_back(s);
                }
                doc["servers"] = list;
            });
            if (!found) throw HttpError(404, "No server named " + name);
            // By now the registry no longer holds the server, so the next program start does not
            // bring it back.
            servers->stop(name);
            log_info("Tool server removed: " + name);
            return Response::json_body({{"ok", true}});
        },
        RouteOptions(Access::Token, Work::Blocking));

    app.router.post(
        "/mcp/servers/{name}/restart",
        [&app, servers](const Request& req) {
            // The configuration comes from the registry, so a restart uses what is stored now.
            auto entry = find_server(app, req.param("name"));
            if (!entry) throw HttpError(404, "No server named " + req.param("name"));
            // Switching a server on is left to the enable route, which also records it; a restart
            // here would run a server the registry calls disabled.
            if (!entry->value("enabled", true)) throw HttpError(409, "The server is disabled");
            servers->run(*entry, true);
            return Response::json_body({{"ok", true}});
        },
        RouteOptions(Access::Token, Work::Blocking));

    app.router.post(
        "/mcp/servers/{name}/enable",
        [&app, servers](const Request& req) {
            std::string name = req.param("name");
            auto enabled = req.fields().boolean("enabled");
            // Left out, the flag is an error rather than a default, since either guess would start
            // or stop a server.
            if (!enabled) throw HttpError(422, "enabled is required");
            std::optional<json> entry;
            server_file(app).update([&](json& doc) {
                json list = servers_of(doc);
                for (auto& s : list)
                    if (s.value("name", "") == name) {
                        s["enabled"] = *enabled;
                        // Copied after the flag is set, so the entry handed to run() agrees with
                        // the stored one. It stays empty when no name matches, which gives the 404
                        // below.
                        entry = s;
                    }
                doc["servers"] = list;
            });
            if (!entry) throw HttpError(404, "No server named " + name);
            if (*enabled) servers->run(*entry, true);
            else servers->stop(name);
            return Response::json_body({{"ok", true}});
        },
        RouteOptions(Access::Token, Work::Blocking));
}

}  // namespace wyk::backend
