#pragma once
// The built web folder served for browser tests: files by path, and index.html for page routes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyk::backend {

// The file to serve for a decoded request path: the file itself when it exists inside root, else
// root/index.html (page routes). Nothing for a path that leaves root or a missing asset with an extension.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view path);
std::string content_type_for(const std::filesystem::path& file);

}  // namespace wyk::backend
