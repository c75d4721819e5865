#include "web_process_env.h"

#include "lazy_libs_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace wyk::fw {

bool files_unchanged(const std::vector<MadeFrom>& files) {
    for (const auto& f : files) {
        struct stat st {};
        if (stat(f.path, &st) != 0 || st.st_size != f.size || st.st_mtime != f.mtime) return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> web_process_variables(const std::string& lazy_dir, bool llvm,
                                                                       const char* ld_library_path) {
    if (lazy_dir.empty()) return {};
    std::string path = llvm ? lazy_dir + "/web:" + lazy_dir : lazy_dir;
    // An empty value is left out because the loader reads an empty entry as the current directory.
    // With /a/lib, LLVM on and /x set, the result is /a/lib/web:/a/lib:/x.
    if (ld_library_path && *ld_library_path) path += std::string(":") + ld_library_path;
    return {{"LD_LIBRARY_PATH", path}};
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [k, v] : vars) {
        const char* old = std::getenv(k.c_str());
        saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(k.c_str(), v.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undone last to first, so a name listed twice ends with its first saved value, the original
    // one.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

namespace {

// lib/ beside the executable, where the build puts the stand-ins; empty when there is none.
std::string lazy_dir_in_use() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto dir = exe.parent_path() / "lib";
    return std::filesystem::is_directory(dir, ec) ? dir.string() : std::string();
}

bool llvm_stub_usable(const std::string& dir) {
    const std::string file = WYK_LLVM_STUB_FILE;
    if (dir.empty() || file.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(dir) / "web" / file, ec) &&
           files_unchanged(std::vector<MadeFrom> WYK_LLVM_STUB_MADE_FROM);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> web_process_variables_here() {
    static const std::string dir = lazy_dir_in_use();
    static const bool llvm = llvm_stub_usable(dir);
    return web_process_variables(dir, llvm, std::getenv("LD_LIBRARY_PATH"));
}

}  // namespace wyk::fw
