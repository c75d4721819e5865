/*
 * Opens the library on the first lookup and finds its functions by name; a failed open is not
 * tried again, and its reason stays in error_.
 */
#include "lazy_library.h"

#include <dlfcn.h>

namespace wyk::platform {

void* LazyLibrary::find(const char* name) {
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            error_ = std::string("cannot load ") + soname_ + ": " + (why ? why : "unknown error");
        }
    });
    if (!handle_) return nullptr;
    void* fn = dlsym(handle_, name);
    // Keeps the first failure's text when more names are missing.
    if (!fn && error_.empty()) error_ = std::string(soname_) + " has no " + name;
    return fn;
}

}  // namespace wyk::platform
