#pragma once
// Reading files named by outside input: regular files only (a FIFO or a device never blocks the reader),
// opened without following a last symbolic link, read up to a limit.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace wyk::backend
