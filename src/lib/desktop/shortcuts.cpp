/*
 * Keeps three global shortcuts, for quick chat, dictation and document search: their saved files,
 * their registrations with the service and the texts the press handler compares against. The roles
 * share one code path driven by a table. At start each role's text is loaded or defaulted, put in
 * force and registered; a set command registers the new combination, saves it and only then drops
 * the old one. Presses come back through on_global_shortcut. The service pointer and the
 * registration records each have their own mutex.
 */
#include "shortcuts.h"

#include "lib/log.h"
#include "lib/state.h"
#include "main_window.h"
#include "window_commands.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace wyk {
namespace {

// The values index kRoles and `registered`, so their order must match both, and a new role needs
// both arrays and the loop in register_for enlarged.
enum Role { kGlobal = 0, kDictation = 1, kDocsSearch = 2 };

// The last three texts begin start-up log lines. failed_line ends in an open quote, which
// register_at_start closes after the accelerator.
struct RoleInfo {
    const char* file;
    const char* fallback;
    const char* register_error;  // prefix of the set command's registration error
    const char* name;            // in the "already used" reason
    const char* bad_line;
    const char* failed_line;
    const char* ok_line;
};

const std::array<RoleInfo, 3> kRoles = {{
    {"shortcut.json", kDefaultGlobalShortcut, "Failed to register shortcut: ", "quick-chat",
     "[WYK] Bad shortcut spec: ", "[WYK] Failed to register global shortcut '", "[WYK] Global shortcut registered: "},
    {"dictation_shortcut.json", kDefaultDictationShortcut, "Failed to register dictation shortcut: ", "dictation",
     "[WYK] Bad dictation shortcut spec: ", "[WYK] Failed to register dictation shortcut '",
     "[WYK] Dictation shortcut registered: "},
    {"docs_search_shortcut.json", kDefaultDocsSearchShortcut, "Failed to register docs-search shortcut: ",
     "docs-search", "[WYK] Bad docs-search shortcut spec: ", "[WYK] Failed to register docs-search shortcut '",
     "[WYK] Docs-search shortcut registered: "},
}};

// Empty means nothing has been stored yet; the current_ getters then answer with the default.
Guarded<std::string> DICTATION_SHORTCUT;
Guarded<std::string> DOCS_SEARCH_SHORTCUT;

std::mutex service_mu;
std::shared_ptr<ShortcutService> service;
// What each role has registered with the service right now.
std::mutex registered_mu;
std::array<std::optional<Shortcut>, 3> registered;

// Returns a shared copy, so the service stays alive through a call even if it is replaced
// meanwhile.
std::shared_ptr<ShortcutService> current_service() {
    std::lock_guard l(service_mu);
    return service;
}

std::optional<Shortcut> registered_for(Role r) {
    std::lock_guard l(registered_mu);
    return registered[r];
}

void set_registered(Role r, std::optional<Shortcut> s) {
    std::lock_guard l(registered_mu);
    registered[r] = std::move(s);
}

std::optional<std::filesystem::path> role_file(Role r) {
    auto dir = APP_DATA_DIR.get();
    // Without a data directory there is no file: loading finds nothing, and set_role applies a
    // change without saving it.
    if (!dir) return std::nullopt;
    return *dir / kRoles[r].file;
}

// The role's saved accelerator, if its file holds one.
std::optional<std::string> load_role(Role r) { return read_saved_shortcut(role_file(r).value_or("")); }

// Dictation and document search keep their text in force for the press handler.
void keep_in_force(Role r, const std::string& text) {
    // Quick chat keeps no text here, since the press handler takes whatever matches neither of the
    // other two as quick chat.
    if (r == kDictation) store_dictation_shortcut(text);
    if (r == kDocsSearch) store_docs_search_shortcut(text);
}

// Text that does not parse gives an empty optional, which equals no Shortcut in the comparisons.
std::optional<Shortcut> parse_quiet(const std::string& text) {
    auto p = parse_accelerator(text);
    return p.shortcut;
}

// The shortcut a role holds for the press handler: the registered quick-chat one, and the texts in force
// for dictation and document search.
std::optional<Shortcut> in_force(Role r) {
    if (r == kGlobal) return registered_for(kGlobal);
    return parse_quiet(r == kDictation ? current_dictation_shortcut() : current_docs_search_shortcut());
}

// Registers s for role r, refusing a combination that another role has registered (or, for a change made
// by a set command, holds in force). Error text or none.
std::optional<std::string> register_for(Role r, const Shortcut& s, ShortcutService& svc, bool check_in_force) {
    // A set command also checks the texts in force, because the press handler goes by those even
    // when their registration failed. At start this is left out: the later roles' files are not
    // loaded yet, so a saved quick-chat combination equal to the document search default would be
    // refused although that role's file names another.
    for (int o = 0; o < 3; ++o) {
        if (o == r) continue;
        if (registered_for(static_cast<Role>(o)) == s || (check_in_force && in_force(static_cast<Role>(o)) == s))
            return std::string("already used by the ") + kRoles[o].name + " shortcut";
    }
    if (auto err = svc.register_shortcut(s)) return err;
    set_registered(r, s);
    return std::nullopt;
}

// Error text when the file could not be written.
std::optional<std::string> write_saved_shortcut(const std::filesystem::path& file, const std::string& accelerator) {
    std::error_code ec;
    // The error is ignored on purpose here: if the folder is missing, opening the temporary file
    // below fails and is reported.
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = nlohmann::json{{"accelerator", accelerator}}.dump();
    // Written beside the target and renamed over it, so a failed write leaves the old file whole
    // and a reader finds either the old or the new content.
    const auto tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot write " + tmp;
        out << text;
        // Flushing brings out write errors such as a full disk before the rename replaces the good
        // file.
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return "cannot write " + tmp;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        const std::string why = "cannot write " + file.string() + ": " + ec.message();
        std::filesystem::remove(tmp, ec);
        return why;
    }
    return std::nullopt;
}

CmdResult set_role(Role r, const std::string& accelerator) {
    Shortcut s;
    std::string error;
    if (!parse_shortcut(accelerator, s, error)) return CmdResult::err(error);
    auto svc = current_service();
    if (!svc) return CmdResult::err(std::string(kRoles[r].register_error) + "global shortcuts are not available");

    const auto previous = registered_for(r);
    // An empty `previous` differs from every shortcut, so a role whose registration failed at
    // start is tried again even with the same keys. When nothing changed, the service is left
    // alone but the text is still saved and put in force.
    const bool changed = previous != s;
    if (changed) {
        if (auto err = register_for(r, s, *svc, true)) return CmdResult::err(kRoles[r].register_error + *err);
    }
    // A change that is not saved would be gone at the next start: the old shortcut stays.
    if (auto file = role_file(r)) {
        if (auto err = write_saved_shortcut(*file, accelerator)) {
            if (changed) {
                // The old combination was never unregistered, so removing the new one and
                // restoring the record is the whole way back.
                svc->unregister_shortcut(s);
                set_registered(r, previous);
            }
            return CmdResult::err(std::string("Failed to save ") + kRoles[r].name + " shortcut: " + *err);
        }
    }
    // The new combination is in force and saved; only now let go of the old one.
    if (changed && previous) svc->unregister_shortcut(*previous);
    keep_in_force(r, accelerator);
    return CmdResult::ok();
}

void register_at_start(Role r, ShortcutService& svc) {
    const auto& info = kRoles[r];
    // The fallback is used only when no saved text can be read; saved text that does not parse is
    // logged and leaves the role unregistered.
    const std::string text = load_role(r).value_or(info.fallback);
    keep_in_force(r, text);
    Shortcut s;
    std::string error;
    if (!parse_shortcut(text, s, error)) {
        write_stderr_line(info.bad_line + error);
        return;
    }
    if (auto err = register_for(r, s, svc, false)) {
        write_stderr_line(info.failed_line + text + "': " + *err);
        return;
    }
    write_stderr_line(info.ok_line + text);
}

}  // namespace

void set_shortcut_service(std::shared_ptr<ShortcutService> s) {
    std::lock_guard l(service_mu);
    service = std::move(s);
}

// `out` is written only on success and `error` only on failure.
bool parse_shortcut(const std::string& text, Shortcut& out, std::string& error) {
    auto p = parse_accelerator(text);
    if (!p.shortcut) {
        error = "Invalid shortcut '" + text + "': " + p.error;
        return false;
    }
    out = *p.shortcut;
    return true;
}

std::optional<std::filesystem::path> shortcut_file_path() { return role_file(kGlobal); }
std::optional<std::filesystem::path> dictation_shortcut_file_path() { return role_file(kDictation); }
std::optional<std::filesystem::path> docs_search_shortcut_file_path() { return role_file(kDocsSearch); }

std::optional<std::string> read_saved_shortcut(const std::filesystem::path& file) {
    // A missing file, broken JSON, or an "accelerator" that is absent or not a string all give
    // none. The text itself is not parsed here: {"accelerator":"x"} returns "x".
    if (file.empty()) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find("accelerator");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> load_saved_shortcut() { return load_role(kGlobal); }
std::optional<std::string> load_dictation_shortcut() { return load_role(kDictation); }
std::optional<std::string> load_docs_search_shortcut() { return load_role(kDocsSearch); }

std::string current_dictation_shortcut() {
    auto t = DICTATION_SHORTCUT.get();
    return t.empty() ? kDefaultDictationShortcut : t;
}
std::string current_docs_search_shortcut() {
    auto t = DOCS_SEARCH_SHORTCUT.get();
    return t.empty() ? kDefaultDocsSearchShortcut : t;
}
void store_dictation_shortcut(const std::string& text) { DICTATION_SHORTCUT.set(text); }
void store_docs_search_shortcut(const std::string& text) { DOCS_SEARCH_SHORTCUT.set(text); }

CmdResult set_global_shortcut(fw::AppHandle&, const std::string& accelerator) { return set_role(kGlobal, accelerator); }
CmdResult set_dictation_shortcut(fw::AppHandle&, const std::string& accelerator) {
    return set_role(kDictation, accelerator);
}
CmdResult set_docs_search_shortcut(fw::AppHandle&, const std::string& accelerator) {
    return set_role(kDocsSearch, accelerator);
}

// These getters read the saved file each time, so they show the saved choice even when its
// registration failed.
std::string get_global_shortcut() { return load_saved_shortcut().value_or(kDefaultGlobalShortcut); }
std::string get_dictation_shortcut() { return load_dictation_shortcut().value_or(kDefaultDictationShortcut); }
std::string get_docs_search_shortcut() { return load_docs_search_shortcut().value_or(kDefaultDocsSearchShortcut); }

void register_startup_shortcuts_with(fw::AppHandle&, std::shared_ptr<ShortcutService> svc) {
    // Set before the roles are registered, so later set commands use this same service; a null one
    // makes them answer that shortcuts are not available.
    set_shortcut_service(svc);
    for (Role r : {kGlobal, kDictation, kDocsSearch}) {
        if (svc)
            register_at_start(r, *svc);
        else  // still keep the texts in force for the handler and the getters
            keep_in_force(r, load_role(r).value_or(kRoles[r].fallback));
    }
}

void on_global_shortcut(fw::AppHandle& app, const Shortcut& pressed_shortcut, bool pressed) {
    // Releases are ignored, so that one keystroke acts once.
    if (!pressed) return;
    if (parse_quiet(current_dictation_shortcut()) == pressed_shortcut) {
        app.emit("wyk:toggle-dictation", nullptr);
        return;
    }
    if (parse_quiet(current_docs_search_shortcut()) == pressed_shortcut) {
        ensure_main_window(app);
        app.emit("wyk:open-docs-search", nullptr);
        return;
    }
    auto* w = app.window("quick-chat");
    if (!w) return;
    // Hides only a window that is both visible and focused; one that is open behind others is
    // shown again instead.
    if (w->is_visible() && w->is_focused())
        (void)w->hide();
    else
        (void)show_quick_chat(app);
}

// Forgets the records without unregistering anything from the service.
void reset_shortcuts_for_tests() {
    set_shortcut_service(nullptr);
    {
        std::lock_guard l(registered_mu);
        registered = {};
    }
    DICTATION_SHORTCUT.set("");
    DOCS_SEARCH_SHORTCUT.set("");
}

}  // namespace wyk
