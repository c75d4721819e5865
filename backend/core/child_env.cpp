#include "core/child_env.h"

extern char** environ;

namespace wyk::backend {

std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("WYK_BACKEND_TOKEN=", 0) == 0) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
    std::vector<char*> out;
    out.reserve(entries.size() + 1);
    for (auto& s : entries) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace wyk::backend
