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
    const char* soname() const { return soname_; }

private:
    void* find(const char* name);

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string error_;
};

// A table of the library's functions, filled once by `bind_all(lib, table)` (false when something is
// missing or its set-up failed), or nullptr with the reason in *error.
template <class Api, class BindAll>
const Api* bind_once(LazyLibrary& lib, BindAll bind_all, std::string* error) {
    static Api table{};
    static const bool ok = bind_all(lib, table);
    if (!ok && error) *error = lib.error().empty() ? std::string(lib.soname()) + " could not be set up" : lib.error();
    return ok ? &table : nullptr;
}

}  // namespace wyk::platform
