#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyk {

// One diagnostic line on standard error (a line feed is added).
void write_stderr_line(std::string_view line);

// Appends one line (plus "\n") to a log file: open, write, close. Failures are ignored.
void append_log_line(const std::filesystem::path& file, std::string_view line);

// "None", or "Some(\"...\")" with backslashes, quotes and control characters escaped.
std::string debug_path(const std::optional<std::filesystem::path>& p);
std::string debug_quote(std::string_view text);

int64_t unix_seconds();

}  // namespace wyk
