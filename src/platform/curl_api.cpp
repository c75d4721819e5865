#include "curl_api.h"

#include "lazy_library.h"

namespace wyk::platform {

const CurlApi* curl_api(std::string* error) {
    static LazyLibrary lib("libcurl.so.4");
    static const CurlApi* api = []() -> const CurlApi* {
        static CurlApi c{};
#define WYK_CURL_BIND(f) \
    if (!lib.bind(c.f, "curl_" #f)) return nullptr;
        WYK_CURL_FUNCTIONS(WYK_CURL_BIND)
#undef WYK_CURL_BIND
        return c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? &c : nullptr;
    }();
    if (!api && error) *error = lib.error().empty() ? "libcurl could not be set up" : lib.error();
    return api;
}

}  // namespace wyk::platform
