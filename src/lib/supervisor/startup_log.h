#pragma once
// backend-startup.log: the stamped launch steps, the backend's forwarded output, and its rotation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wyk {

// Forwarded output stops going into the file once it is this large; standard error still gets it.
inline constexpr uintmax_t kStartupLogCap = 5'000'000;

// "[<unix seconds>] INFO|ERROR <message>" to standard error (after "[WYK] ") and the log.
void startup_log(const std::filesystem::path& log, std::string_view message, bool error);

// Copies backend-startup.log over backend-startup.prev.log and starts it anew, empty.
void rotate_startup_log(const std::filesystem::path& app_data_dir);

// Thread body: copies each line the backend writes on `fd` as "[Backend <label>] <line>". Owns fd.
void backend_output_forwarder(int fd, std::string label, std::filesystem::path log, uintmax_t cap = kStartupLogCap);

bool valid_utf8(std::string_view text);

}  // namespace wyk
