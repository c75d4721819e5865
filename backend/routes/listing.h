#pragma once
// Small pieces the folder listings and the machine discovery share.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace wyk::backend {

// Folders first, then files, each by name without regard to case.
inline nlohmann::json folders_then_files(nlohmann::json dirs, nlohmann::json files) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    auto by_name = [&](const nlohmann::json& a, const nlohmann::json& b) {
        return lower(a["name"].get<std::string>()) < lower(b["name"].get<std::string>());
    };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    for (auto& f : files) dirs.push_back(std::move(f));
    return dirs;
}

// Whether an executable of that name is in one of the PATH folders.
inline bool program_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace wyk::backend
