/*
 * Puts the folder of the loaded binary that defines wyk_voice_stub first in LD_LIBRARY_PATH, for
 * processes started later; without that symbol nothing changes.
 */
#include "voices.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace wyk::fw {

void share_voice_stubs() {
    void* marker = dlsym(RTLD_DEFAULT, "wyk_voice_stub");
    Dl_info info;
    if (!marker || !dladdr(marker, &info) || !info.dli_fname) return;
    std::string dir(info.dli_fname);
    auto slash = dir.rfind('/');
    if (slash == std::string::npos) return;
    dir.resize(slash);
    const char* current = std::getenv("LD_LIBRARY_PATH");
    // A relaunched shell inherits the path it set.
    if (current && (current == dir || std::string(current).starts_with(dir + ":"))) return;
    // An empty value is dropped, because a trailing colon would add the current folder to the
    // search.
    std::string path = current && *current ? dir + ":" + current : dir;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
}

}  // namespace wyk::fw
