#pragma once
// The health files the pages ask about, and the diagnostics export, on explicit folders.
#include "platform/command_result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace wyk {

inline constexpr uintmax_t kProbeHistoryCap = 1'000'000;
inline constexpr size_t kDiagnosticsSectionCap = 262'144;

CmdResult read_startup_error_in(const std::filesystem::path& app_data_dir);
CmdResult append_probe_history_in(const std::filesystem::path& app_data_dir, const std::string& line);

// Body of one export section from the outcome of reading a file.
std::string diagnostics_section_body(const std::optional<std::string>& content, const std::string& read_error,
                                     bool missing);
// Every occurrence of `secret` replaced by "[REDACTED]" (nothing when the secret is empty).
std::string redact(std::string text, const std::string& secret);
// The whole export text.
std::string build_diagnostics_text(const std::filesystem::path& app_data_dir, const std::string& version,
                                   int64_t exported_at, const std::string& secret);
// Writes the export into `desktop`; answers the file's path or "write export: ...".
CmdResult export_diagnostics_to(const std::filesystem::path& app_data_dir, const std::filesystem::path& desktop,
                                const std::string& version, const std::string& secret);

}  // namespace wyk
