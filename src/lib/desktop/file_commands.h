#pragma once
// File commands of the pages: a picture or sound file as Base64, opening a path with its default program,
// showing it in the file manager, thumbnails.
#include "platform/command_result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyk {

inline constexpr uint64_t kReadFileMaxBytes = 64ull << 20;

std::string base64_encode(std::string_view bytes);

// Blocks on the file: the command runs it as a task.
CmdResult read_file_base64(const std::string& path);

CmdResult open_path(const std::string& path);
CmdResult reveal_path_in_finder(const std::string& path);
CmdResult generate_file_thumbnail(const std::string& path, uint32_t size);

// The whole screen as a PNG in Base64, through the capture the GTK side installs (the X11 root window); an error
// when there is none or it fails.
CmdResult capture_screen();
void set_screen_capture(std::function<CmdResult()> capture);

// What open_path and reveal_path_in_finder start (the GIO opener and the file manager by default).
struct FileOpener {
    std::function<std::optional<std::string>(const std::filesystem::path&)> open;
    std::function<std::optional<std::string>(const std::filesystem::path&)> reveal;
};
void set_file_opener(FileOpener opener);

}  // namespace wyk
