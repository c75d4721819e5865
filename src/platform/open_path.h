#pragma once
// Opening files, folders and URLs with the user's default programs through GIO, and showing an item in the
// file manager (org.freedesktop.FileManager1.ShowItems). No shell is involved.
#include <filesystem>
#include <optional>
#include <string>

namespace wyk::platform {

// Why a file must not be handed to the default program: programs, scripts, launchers and installers, told by
// their content type (with its MIME parents) and, for kinds the MIME database may not know, by extension.
// None for anything else, folders included. The path should already be resolved.
std::optional<std::string> refuse_to_open_reason(const std::filesystem::path& path);

// Opens the file or folder with its default program. An error text when none could be started.
std::optional<std::string> open_with_default_app(const std::filesystem::path& path);
// Opens a URL (http, https, mailto, ...) with its default handler.
std::optional<std::string> open_uri(const std::string& uri);

// Asks the file manager to show the item selected; when no file manager answers, opens the parent folder.
// The request is asynchronous (it completes on the main loop); an error text only when nothing could start.
std::optional<std::string> show_in_file_manager(const std::filesystem::path& path);

}  // namespace wyk::platform
