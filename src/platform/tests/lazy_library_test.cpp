/*
 * Checks that C functions can be bound from shared libraries at run time, covering a symbol that
 * exists, one that does not, a library that cannot be loaded, and the curl function table.
 */
#include "platform/curl_api.h"
#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <cstring>

using wyk::platform::LazyLibrary;

TEST(LazyLibrary, FindsFunctionsAndSaysWhatIsMissing) {
    LazyLibrary libc("libc.so.6");
    decltype(&::strlen) length = nullptr;
    ASSERT_TRUE(libc.bind(length, "strlen")) << libc.error();
    EXPECT_EQ(length("four"), 4u);
    void (*nothing)() = nullptr;
    EXPECT_FALSE(libc.bind(nothing, "wyk_no_such_function"));
    EXPECT_EQ(libc.error(), "libc.so.6 has no wyk_no_such_function");

    LazyLibrary absent("libwyk-absent.so.0");
    EXPECT_FALSE(absent.bind(length, "strlen"));
    // The first bind left strlen's address here, so this shows that a failed bind clears the
    // pointer instead of leaving the old one.
    EXPECT_EQ(length, nullptr);
    EXPECT_TRUE(absent.error().starts_with("cannot load libwyk-absent.so.0: ")) << absent.error();
}

TEST(CurlApi, LoadsOnFirstUse) {
    std::string error;
    const auto* api = wyk::platform::curl_api(&error);
    ASSERT_NE(api, nullptr) << error;
    CURLU* u = api->url();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(api->url_set(u, CURLUPART_URL, "https://example.com/a", 0), CURLUE_OK);
    api->url_cleanup(u);
}
