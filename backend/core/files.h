#pragma once
// Reading files named by outside input: regular files only (a FIFO or a device never blocks the reader),
// opened without following a last symbolic link, read up to a limit.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace wyk::backend {

enum class FileFault { None, Missing, NotRegular, TooLarge };

// The whole file when it is a regular file of at most max_bytes; nothing and the fault otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, size_t max_bytes,
                                             FileFault* fault = nullptr);
// The first max_bytes of a regular file (less when it is shorter); nothing when it is not one.
std::optional<std::string> read_regular_prefix(const std::filesystem::path& file, size_t max_bytes);
// The whole file a request named, for its answer: 413 `too_large` when it is larger than max_bytes, 400
// "Not a file" when it is not a regular file.
std::string read_requested_file(const std::filesystem::path& file, size_t max_bytes, const std::string& too_large);

// The system's own small text files (/etc, /proc, /sys), for what the machine tells of itself.
// The first line of the file, without surrounding white space; "" when it cannot be read.
std::string first_line_of(const std::filesystem::path& file);
// The value after "key" and a separator (":" or "=") on the first line of the file that starts with it, unquoted.
std::string field_of(const std::filesystem::path& file, const std::string& key, char separator);

// Folder listing entries ({"name", ...}) in the order listings show them: folders first, then files, each by
// name without regard to case.
nlohmann::json folders_then_files(nlohmann::json dirs, nlohmann::json files);

}  // namespace wyk::backend
