#pragma once
// Small pieces the folder listings and the machine discovery share.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http_types.h"

namespace wyk::backend {

// Folders first, then files, each by name without regard to case.
inline nlohmann::json folders_then_files(nlohmann::json dirs, nlohmann::json files) {
    auto by_name = [](const nlohmann::json& a, const nlohmann::json& b) {
        return to_lower(a["name"].get<std::string>()) < to_lower(b["name"].get<std::string>());
    };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    for (auto& f : files) dirs.push_back(std::move(f));
    return dirs;
}

inline std::string trimmed(std::string s) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

inline std::string first_line_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return trimmed(line);
}

// The value after "key" and a separator (":" or "=") on the first line of a file that starts with it, unquoted.
inline std::string field_of(const std::filesystem::path& file, const std::string& key, char separator) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        auto at = line.find(separator, key.size());
        if (at == std::string::npos || trimmed(line.substr(key.size(), at - key.size())) != "") continue;
        std::string v = trimmed(line.substr(at + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// This machine's time zone: TZ, else /etc/timezone, else the zone /etc/localtime links to; "" when none tells.
inline std::string timezone_name() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return tz;
    std::string tz = first_line_of("/etc/timezone");
    if (!tz.empty()) return tz;
    std::error_code ec;
    std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) return target.substr(at + 9);
    return {};
}

}  // namespace wyk::backend
