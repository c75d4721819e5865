#pragma once
// The libcurl functions the shell calls, from the library opened on the first request (lazy_library.h).
#include <curl/curl.h>

#include <string>

namespace wyk::platform {

#define WYK_CURL_FUNCTIONS(X)                                                                                    \
    X(global_init)                                                                                               \
    X(easy_init) X(easy_setopt) X(easy_perform) X(easy_getinfo) X(easy_strerror) X(easy_cleanup) X(slist_append) \
        X(slist_free_all) X(url) X(url_set) X(url_get) X(url_cleanup) X(free)

// `curl_easy_init` is `easy_init`, and so on.
struct CurlApi {
#define WYK_CURL_MEMBER(f) decltype(&::curl_##f) f;
    WYK_CURL_FUNCTIONS(WYK_CURL_MEMBER)
#undef WYK_CURL_MEMBER
};

// The functions with curl's global set-up done, or nullptr with the reason in *error.
const CurlApi* curl_api(std::string* error = nullptr);

}  // namespace wyk::platform
