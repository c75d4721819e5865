#pragma once
// What WebKit's network and web processes are started with: the folders of the shell's library
// stand-ins (lazy_libs/) first on their library path. WebKit starts those processes as a web view is
// made, so the path is set around that and put back after: the programs the shell starts see the
// environment as it was.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyk::fw {

struct MadeFrom {
    const char* path;
    long long size;
    long long mtime;  // seconds
};

// Whether every file is as it was (same size and modification time).
bool files_unchanged(const std::vector<MadeFrom>& files);

// The variables to set. `lazy_dir`: the stand-ins' folder (empty: the shell runs without them);
// `llvm`: its web/ folder may be used. `ld_library_path`: the current value (null when unset).
std::vector<std::pair<std::string, std::string>> web_process_variables(const std::string& lazy_dir, bool llvm,
                                                                       const char* ld_library_path);

// Sets variables for its lifetime, then puts back what was there.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& vars);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variables for this shell: found once (where the stand-ins are, whether the LLVM one fits the
// installed files) and computed against the environment as it is now.
std::vector<std::pair<std::string, std::string>> web_process_variables_here();

}  // namespace wyk::fw
