/*
 * Binds the libcurl functions once and shares the table with later callers.
 */
#include "curl_api.h"

#include "lazy_library.h"

namespace wyk::platform {

const CurlApi* curl_api(std::string* error) {
    static LazyLibrary lib("libcurl.so.4");
    return bind_once<CurlApi>(
        lib,
        [](LazyLibrary& l, CurlApi& c) {
#define WYK_CURL_BIND(f) l.bind(c.f, "curl_" #f)&&
            // The && chain stops at the first missing function, so the global set-up runs only
            // once all are bound.
            return WYK_CURL_FUNCTIONS(WYK_CURL_BIND) c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
#undef WYK_CURL_BIND
        },
        error);
}

}  // namespace wyk::platform
