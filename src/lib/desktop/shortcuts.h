#pragma once
// The three global shortcuts (quick chat, dictation, document search): their files in the app data folder,
// the set commands, start-up registration and the press handler.
#include "accelerator.h"
#include "framework/app_handle.h"
#include "platform/command_result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wyk {

inline constexpr const char* kDefaultGlobalShortcut = "CmdOrCtrl+Shift+KeyJ";
inline constexpr const char* kDefaultDictationShortcut = "CmdOrCtrl+Shift+KeyM";
inline constexpr const char* kDefaultDocsSearchShortcut = "CommandOrControl+Alt+Space";

// The system-wide key grab service. Presses reach on_global_shortcut.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    virtual std::optional<std::string> register_shortcut(const Shortcut& s) = 0;  // error text
    virtual void unregister_shortcut(const Shortcut& s) = 0;
};
void set_shortcut_service(std::shared_ptr<ShortcutService> service);

// "Invalid shortcut '{}': {}" on failure.
bool parse_shortcut(const std::string& text, Shortcut& out, std::string& error);

std::optional<std::filesystem::path> shortcut_file_path();
std::optional<std::filesystem::path> dictation_shortcut_file_path();
std::optional<std::filesystem::path> docs_search_shortcut_file_path();
// A SavedShortcut file: a JSON object whose `accelerator` is a text. Anything else gives none.
std::optional<std::string> read_saved_shortcut(const std::filesystem::path& file);
std::optional<std::string> load_saved_shortcut();
std::optional<std::string> load_dictation_shortcut();
std::optional<std::string> load_docs_search_shortcut();

std::string current_dictation_shortcut();
std::string current_docs_search_shortcut();
void store_dictation_shortcut(const std::string& text);
void store_docs_search_shortcut(const std::string& text);

CmdResult set_global_shortcut(fw::AppHandle& app, const std::string& accelerator);
CmdResult set_dictation_shortcut(fw::AppHandle& app, const std::string& accelerator);
CmdResult set_docs_search_shortcut(fw::AppHandle& app, const std::string& accelerator);
// The saved accelerator, else the default.
std::string get_global_shortcut();
std::string get_dictation_shortcut();
std::string get_docs_search_shortcut();

// Start-up: quick chat, dictation, document search, each from its file or default, with their log lines.
// Installs the X11 key grab service first (when there is an X display).
void register_startup_shortcuts(fw::AppHandle& app);
// The same against a given service (tests and the GTK side).
void register_startup_shortcuts_with(fw::AppHandle& app, std::shared_ptr<ShortcutService> service);

// A press (pressed = true) or release of a registered shortcut.
void on_global_shortcut(fw::AppHandle& app, const Shortcut& shortcut, bool pressed);

// Forgets registrations and process-wide texts (tests).
void reset_shortcuts_for_tests();

}  // namespace wyk
