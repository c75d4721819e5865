/*
 * Keeps the user's settings as one JSON object in the store and answers the questions other code
 * asks of it: the view for the pages, the interface's language, which actions need approval, and
 * which folders files may be read from. A change enters through patch_settings, which checks the
 * whole patch before merging it, so one bad key rejects all of it. Readers start from
 * stored_settings, and settings_view adds computed fields that a patch may not set. For file
 * access, allowed_folders names the folders, access_roots resolves them, and readable_file
 * compares a resolved path with the result.
 */
#include "services/settings.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/language.h"
#include "core/roots.h"
#include "core/text.h"
#include "services/chat_model.h"
#include "services/process.h"
#include "services/provider_keys.h"

namespace wyk::backend {

namespace {
constexpr const char* kSettingsKey = "settings";

const std::set<std::string>& read_only_fields() {
    static const std::set<std::string> fields = {"model_aliases",    "available_models",  "configured_providers",
                                                 "models_source",    "low_memory_active", "total_ram_gb",
                                                 "resolved_browser", "dev_mode"};
    return fields;
}

// Settings that take one of a fixed set of words, compared exactly. The empty text is a valid
// reasoning_effort.
const std::map<std::string, std::set<std::string>>& choice_fields() {
    static const std::map<std::string, std::set<std::string>> fields = {
        {"theme", {"dark", "light", "system"}},
        {"language", {"en", "fr", "system"}},
        {"filesystem_mode", {"restricted", "full"}},
        {"camera_mode", {"always_on", "on_demand", "off"}},
        {"audio_mode", {"always_on", "on_demand", "off"}},
        {"reasoning_effort", {"", "low", "medium", "high"}},
        {"default_browser", {"system", "safari", "chrome", "playwright"}},
        {"low_memory_mode", {"auto", "on", "off"}},
    };
    return fields;
}

const std::set<std::string>& bool_fields() {
    static const std::set<std::string> fields = {
        "onboarding_complete", "terminal_require_approval", "plan_approvals", "ai_search_enabled", "recap_aec_enabled",
        "quick_chat_auto_mic", "quick_chat_auto_screenshot"};
    return fields;
}

// Text fields and their longest accepted value in bytes.
const std::map<std::string, size_t>& text_fields() {
    static const std::map<std::string, size_t> fields = {{"mic_device_id", 1024},
                                                         {"mic_device_label", 1024},
                                                         {"default_model", 256}};
    return fields;
}

constexpr size_t kMaxQuickChatCommands = 100;
constexpr size_t kMaxAllowedFolders = 256;
constexpr size_t kMaxCommandText = 1000;

// Exact spellings only: "TRUE" or "on" counts as false.
bool truthy(const std::string& v) { return v == "1" || v == "true" || v == "True" || v == "yes"; }

double total_ram_gb() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    // 0 stands for an unknown amount, which settings_view does not take for low memory.
    if (pages <= 0 || page <= 0) return 0;
    double gb = static_cast<double>(pages) * static_cast<double>(page) / (1024.0 * 1024.0 * 1024.0);
    // Rounded to one decimal: 15.53 becomes 155.8, is cut to 155 and gives 15.5.
    return static_cast<double>(static_cast<long>(gb * 10 + 0.5)) / 10;
}
}  // namespace

// Gives the reason a path is refused, or nothing when it passes. Only the text is judged, so a
// folder that does not exist passes too.
std::optional<std::string> folder_path_error(const std::string& path) {
    if (path.empty()) return "the path is empty";
    if (path.size() > kMaxPathBytes) return "the path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
    if (path.find('\0') != std::string::npos) return "the path holds a NUL character";
    // rfind with position 0 tests for a prefix. "~/docs" passes, while "~name/docs" is refused
    // because expand_home knows only the user's own home.
    if (path[0] != '/' && path != "~" && path.rfind("~/", 0) != 0)
        return "\"" + path + "\" is not an absolute path";
    return std::nullopt;
}

// Blank pieces are dropped, and the others keep their spaces: "/a, /b,," gives "/a" and " /b".
// Callers trim the start of each piece themselves.
std::vector<std::string> split_folder_text(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(pos, comma - pos);
        if (piece.find_first_not_of(" \t") != std::string::npos) out.push_back(piece);
        pos = comma + 1;
    }
    return out;
}


// Accepts both forms a patch may send, the joined text or a list, and returns the first problem
// found. An empty text or list is valid and means no extra folders.
std::optional<std::string> allowed_folders_error(const json& value) {
    std::vector<std::string> folders;
    if (value.is_string()) {
        folders = split_folder_text(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& folder : value) {
            if (!folder.is_string()) return "Invalid value for extra_allowed_directories: expected a list of texts";
            const std::string& path = folder.get_ref<const std::string&>();
            // The stored form joins folders with ",": such a folder would come back as two.
            if (path.find(',') != std::string::npos)
                return "Invalid allowed folder: \"" + path +
                       "\" holds a comma, which the folder list cannot keep (folders are joined by commas)";
            folders.push_back(path);
        }
    } else {
        return "Invalid value for extra_allowed_directories: expected folder paths joined by \",\"";
    }
    if (folders.size() > kMaxAllowedFolders)
        return "Invalid value for extra_allowed_directories: more than " + std::to_string(kMaxAllowedFolders) +
               " folders";
    // Pieces of a text may follow a comma and a space, so they are trimmed as allowed_folders will
    // trim them. List entries are checked as sent: " /a" in a list is refused as not absolute.
    for (const auto& folder : folders)
        if (auto error = folder_path_error(value.is_string() ? trim_start(folder, " \t") : folder))
            return "Invalid allowed folder: " + *error;
    return std::nullopt;
}

// Turns ["/a", "/b"] into "/a,/b". Entries that are not texts are skipped, and a value that is
// neither text nor list gives an empty text.
std::string allowed_folders_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    if (value.is_array())
        for (const auto& folder : value)
            if (folder.is_string()) out += (out.empty() ? "" : ",") + folder.get<std::string>();
    return out;
}

// Returns the message for the first setting that fails, or nothing when the whole patch may be
// merged. merge_settings checks no values itself, so it relies on this having passed.
std::optional<std::string> validate_settings_patch(const json& patch) {
    if (!patch.is_object()) return "Settings patch must be a JSON object";
    for (const auto& [key, value] : patch.items()) {
        // Comes before the null test, so a computed field cannot be reset with null either.
        if (read_only_fields().count(key)) return "Read-only setting: " + key;
        // Null is accepted before the key is looked up, so it also passes for a key that is not
        // known; the merge then removes that key if it is stored.
        if (value.is_null()) continue;  // back to the default
        if (auto it = choice_fields().find(key); it != choice_fields().end()) {
            // The type is tested first because get<std::string> throws on any other type, and the
            // caller would get an exception in place of the message.
            if (!value.is_string() || !it->second.count(value.get<std::string>()))
                return "Invalid value for " + key + ": " + value.dump();
        } else if (bool_fields().count(key)) {
            if (!value.is_boolean()) return "Invalid value for " + key + ": expected true or false";
        } else if (auto text = text_fields().find(key); text != text_fields().end()) {
            if (!value.is_string()) return "Invalid value for " + key + ": expected a string";
            if (value.get_ref<const std::string&>().size() > text->second)
                return "Invalid value for " + key + ": longer than " + std::to_string(text->second) + " bytes";
        } else if (key == "workspace_dir") {
            if (!value.is_string()) return "Invalid value for workspace_dir: expected a string";
            if (auto error = folder_path_error(value.get<std::string>())) return "Invalid workspace_dir: " + *error;
        } else if (key == "extra_allowed_directories") {
            if (auto error = allowed_folders_error(value)) return *error;
        } else if (key == "quick_chat_commands") {
            if (!value.is_array()) return "Invalid value for quick_chat_commands: expected a list";
            if (value.size() > kMaxQuickChatCommands)
                return "Invalid value for quick_chat_commands: more than " + std::to_string(kMaxQuickChatCommands) +
                       " entries";
            for (const auto& cmd : value) {
                // cmd is const, and operator[] on a const object is undefined for a missing key,
                // so each contains has to come before its lookup.
                if (!cmd.is_object() || !cmd.contains("trigger") || !cmd["trigger"].is_string() ||
                    !cmd.contains("action") || !cmd["action"].is_string())
                    return "Invalid value for quick_chat_commands: each entry needs a text trigger and action";
                if (cmd["trigger"].get_ref<const std::string&>().size() > kMaxCommandText ||
                    cmd["action"].get_ref<const std::string&>().size() > kMaxCommandText)
                    return "Invalid value for quick_chat_commands: a trigger or action is too long";
            }
        } else {
            return "Unknown setting: " + key;
        }
    }
    return std::nullopt;
}

json merge_settings(json stored, const json& patch) {
    if (!stored.is_object()) stored = json::object();
    // A JSON merge patch: null removes a key, and a list replaces the stored one as a whole. A
    // patch to quick_chat_commands therefore has to carry the full list, not just the new entry.
    stored.merge_patch(patch);
    // Kept in one form, the comma-joined text, whichever form was sent.
    if (auto extra = stored.find("extra_allowed_directories"); extra != stored.end() && !extra->is_string())
        *extra = allowed_folders_text(*extra);
    return stored;
}

namespace {
// The stored settings alone, without the fields computed for the view (no key file is read): what the folder
// checks need on every file request.
json stored_settings(App& app) {
    // Nothing stored yet, or something other than an object, reads as no settings, so callers can
    // look up keys directly and apply their own defaults.
    json stored = app.store.get_json(kSettingsKey).value_or(json::object());
    if (!stored.is_object()) stored = json::object();
    // A list stored by an older stand-in is answered in the text form too.
    if (auto extra = stored.find("extra_allowed_directories"); extra != stored.end() && !extra->is_string())
        *extra = allowed_folders_text(*extra);
    return stored;
}
}  // namespace

bool interface_in_french(App& app) {
    json stored = stored_settings(app);
    auto language = stored.find("language");
    // An explicit choice wins over the environment; a missing value or "system" falls through to
    // it.
    if (language != stored.end() && language->is_string() && *language != "system") return *language == "fr";
    // The first variable that is set and not empty decides alone: with LC_ALL=C and
    // LANG=fr_FR.UTF-8 the answer is false.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return std::string_view(value).substr(0, 2) == "fr";
    return false;
}

std::string in_interface_language(App& app, std::string_view english) {
    return interface_in_french(app) ? french_text(english) : std::string(english);
}

// BROWSER is read as a list separated by colons, and its first entry that is not blank gives the
// name: "/usr/bin/firefox --new-window:chromium" gives "firefox". default_handler is called only
// when no entry does, so the costlier question is asked only if needed.
std::string resolved_browser(const char* browser_env, const std::function<std::string()>& default_handler) {
    const std::string list = browser_env ? browser_env : "";
    for (size_t pos = 0; pos <= list.size();) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        std::string entry = trim(std::string_view(list).substr(pos, colon - pos), " \t");
        if (!entry.empty()) return std::filesystem::path(entry.substr(0, entry.find_first_of(" \t"))).filename().string();
        pos = colon + 1;
    }
    std::string id = trim(default_handler(), " \t\r\n");
    // Turns "firefox.desktop" into "firefox"; the size test keeps a bare ".desktop" from becoming
    // empty.
    if (id.size() > 8 && id.ends_with(".desktop")) id.resize(id.size() - 8);
    return id;
}

namespace {
// What the desktop opens https with, asked of xdg-mime at most once a minute.
std::string default_https_handler() {
    static std::mutex mu;
    static std::string cached;
    static std::chrono::steady_clock::time_point asked{};
    // Held while the process runs, so callers that come at the same time wait for one answer and
    // do not each start their own.
    std::lock_guard lock(mu);
    const auto now = std::chrono::steady_clock::now();
    if (asked == std::chrono::steady_clock::time_point{} || now - asked > std::chrono::minutes(1)) {
        // Set before the answer is known, so a failure, kept as an empty text, is also not retried
        // for a minute.
        asked = now;
        ProcessResult r = run_process({"xdg-mime", "query", "default", "x-scheme-handler/https"}, 3000, false, 4096);
        cached = r.exit_code == 0 ? r.out : "";
    }
    return cached;
}
}  // namespace

json settings_view(App& app) {
    json view = stored_settings(app);
    // What "system" stands for, as the shell opens addresses (the same environment reaches both).
    if (std::string browser = resolved_browser(std::getenv("BROWSER"), default_https_handler); !browser.empty())
        view["resolved_browser"] = browser;
    double ram = total_ram_gb();
    std::string low_memory = view.value("low_memory_mode", std::string("auto"));
    view["dev_mode"] = truthy(app.config.setting("WYK_DEV_MODE"));
    view["total_ram_gb"] = ram;
    // "auto" turns on below 8 GB as rounded: 7.9 counts as low, while 7.96 was rounded to 8.0 and
    // does not.
    view["low_memory_active"] = low_memory == "on" || (low_memory == "auto" && ram > 0 && ram < 8);
    // The models the stand-in can forward to: the OpenAI-compatible one of the provider keys.
    json keys = provider_key_file(app).read();
    // An entry with an empty api_key counts as not configured.
    auto has_key = [&](const char* name) {
        return keys.is_object() && keys.contains(name) && keys[name].is_object() &&
               !keys[name].value("api_key", std::string()).empty();
    };
    // a local OpenAI-compatible address with its model needs no key: the chat forwards to it as it is
    auto endpoint = configured_model(app);
    bool openai = endpoint || has_key("openai") || !app.config.setting("WYK_MODEL_API_KEY").empty();
    // The name is taken from the first source that has one: the configured endpoint,
    // WYK_MODEL_NAME, the openai entry if it has a key, then the fixed fallback. The list below
    // thus always holds exactly one model.
    std::string model = endpoint ? endpoint->model : app.config.setting("WYK_MODEL_NAME");
    if (model.empty() && has_key("openai")) model = keys["openai"].value("model", std::string());
    if (model.empty()) model = "gpt-4o-mini";
    view["configured_providers"] = {{"openai", openai}, {"anthropic", has_key("anthropic")}};
    view["available_models"] = json::array({{{"id", model}, {"name", model}, {"provider", "openai"}}});
    return view;
}

json patch_settings(App& app, const json& patch) {
    if (auto error = validate_settings_patch(patch)) throw HttpError(422, *error);
    // Reading, merging and writing share one transaction, since a patch stored by another request
    // between the read and the write would be lost.
    app.store.transaction([&] {
        json stored = app.store.get_json(kSettingsKey).value_or(json::object());
        app.store.put_json(kSettingsKey, merge_settings(std::move(stored), patch));
    });
    return settings_view(app);
}

std::filesystem::path expand_home(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        // For "~/docs" the slash is dropped along with the tilde, because joining an absolute
        // "/docs" would replace the home folder. Without HOME the text comes back unchanged; it is
        // then relative, which callers find with is_absolute.
        if (home && *home) return std::filesystem::path(home) / path.substr(path.size() > 1 ? 2 : 1);
    }
    return path;
}

// The folders as named, the workspace first. They may be missing, repeated or links; access_roots
// sorts that out. Extra entries that are not absolute after expansion are left out.
std::vector<std::filesystem::path> allowed_folders(App& app) {
    json settings = stored_settings(app);
    std::vector<std::filesystem::path> out;
    // The workspace the other routes use: the settings' folder, else the default one a fresh start makes.
    if (auto ws = workspace_folder(app)) out.push_back(*ws);
    if (auto extra = settings.find("extra_allowed_directories"); extra != settings.end() && extra->is_string())
        for (const auto& piece : split_folder_text(extra->get<std::string>()))
            if (std::filesystem::path folder = expand_home(trim_start(piece, " \t")); folder.is_absolute())
                out.push_back(folder);
    return out;
}

// A missing setting counts as restricted.
bool full_file_access(App& app) { return stored_settings(app).value("filesystem_mode", "") == "full"; }

std::vector<std::filesystem::path> access_roots(App& app) {
    namespace fs = std::filesystem;
    std::vector<fs::path> given = allowed_folders(app);
    // Full access adds the home folder to the allowed ones; it does not lift the limits
    // altogether.
    if (full_file_access(app))
        if (fs::path home = expand_home("~"); home.is_absolute()) given.push_back(home);
    std::vector<fs::path> resolved;
    for (const auto& g : given) {
        std::error_code ec;
        // canonical follows links and fails on a folder that does not exist, which then adds no
        // root. Two names for one folder become equal here, so the second is dropped.
        fs::path r = fs::canonical(g, ec);
        if (ec || !fs::is_directory(r, ec)) continue;
        if (std::find(resolved.begin(), resolved.end(), r) == resolved.end()) resolved.push_back(r);
    }
    std::vector<fs::path> roots;
    for (const auto& r : resolved) {
        // A folder below another adds nothing: of /home/a and /home/a/docs only /home/a stays.
        // Without the o != r test a folder could be dropped on account of itself.
        bool nested = std::any_of(resolved.begin(), resolved.end(),
                                  [&](const fs::path& o) { return o != r && path_inside(r, o); });
        if (!nested) roots.push_back(r);
    }
    return roots;
}

// With no roots nothing is inside, so an empty list refuses every path.
bool inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const auto& r) { return path_inside(path, r); });
}

bool terminal_needs_approval(App& app) {
    json stored = stored_settings(app);
    auto it = stored.find("terminal_require_approval");
    // Approval is the default: only a stored false turns it off, and a missing or malformed value
    // keeps it on.
    return it == stored.end() || !it->is_boolean() || it->get<bool>();
}

bool plan_needs_approval(App& app) {
    json stored = stored_settings(app);
    auto it = stored.find("plan_approvals");
    // The same default as for the terminal: anything but a stored false asks for approval.
    return it == stored.end() || !it->is_boolean() || it->get<bool>();
}

bool ai_search_enabled(App& app) {
    json stored = stored_settings(app);
    auto it = stored.find("ai_search_enabled");
    // The opposite default: the search is on only when true is stored.
    return it != stored.end() && it->is_boolean() && it->get<bool>();
}

// Turns a path given by a caller into the resolved path of a regular file within the allowed
// folders, or throws an HttpError that says why not. The returned path is the one that was
// checked, so it is the one to open, not the given text.
std::filesystem::path readable_file(App& app, const std::string& given) {
    namespace fs = std::filesystem;
    // System calls end a name at its first NUL, so the file opened would not be the one the whole
    // text names.
    if (given.empty() || given.find('\0') != std::string::npos) throw HttpError(400, "Invalid path");
    fs::path p = expand_home(given);
    if (!p.is_absolute()) throw HttpError(400, "Path must be absolute");
    std::error_code ec;
    // Links and ".." are resolved before the comparison: a link inside an allowed folder that
    // points elsewhere is judged by where it leads.
    fs::path resolved = fs::canonical(p, ec);
    if (ec) throw HttpError(404, "File not found");
    std::vector<fs::path> roots = access_roots(app);
    // These two folders are readable whether or not the settings list them; one that does not
    // exist is skipped.
    for (const char* named : {"projects", "slides"})
        if (fs::path r = fs::canonical(root_folder(app, named), ec); !ec) roots.push_back(r);
    if (!inside_any(resolved, roots)) throw HttpError(403, "Path outside the allowed folders");
    // Tested after the folder check, so a path outside the roots gets 403 whatever it names, and a
    // folder inside them gets 400.
    if (!fs::is_regular_file(resolved, ec)) throw HttpError(400, "Not a file");
    return resolved;
}

}  // namespace wyk::backend
