#pragma once
// A shared library the shell opens on first use instead of linking it: libraries that only some features
// need (HTTP requests, meeting capture) would otherwise be loaded and relocated at every start.
#include <mutex>
#include <string>

namespace wyk::platform {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Points `fn` at the library's function `name`; false (with error() saying why) when the library
    // or the function is missing. The library is opened by the first call.
    template <class F>
    bool bind(F*& fn, const char* name) {
        fn = reinterpret_cast<F*>(find(name));
        return fn != nullptr;
    }
    const std::string& error() const { return error_; }

private:
    void* find(const char* name);

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace wyk::platform
