/*
 * Pins the exact text of percent-encoded URL components and of the stream address built from them,
 * including the order of its query parameters.
 */
#include <gtest/gtest.h>

#include "streamer.h"

using namespace wyk::recap;

TEST(StreamUrl, PercentEncoding) {
    EXPECT_EQ(percent_encode_component("a b/c&d=e+f%g"), "a%20b%2Fc%26d%3De%2Bf%25g");
    // Encoding works byte by byte: the two UTF-8 bytes of one accented letter give two escapes.
    EXPECT_EQ(percent_encode_component("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode_component(std::string("\n", 1)), "%0A");
}

TEST(StreamUrl, Addresses) {
    EXPECT_EQ(recap_stream_url(18741, "mic", "r-1", std::nullopt, ""),
              "ws://127.0.0.1:18741/ws/recap/mic?recap_id=r-1");
    EXPECT_EQ(recap_stream_url(18741, "system", "r-1", std::string(""), ""),
              "ws://127.0.0.1:18741/ws/recap/system?recap_id=r-1");
    // The order is recap_id, language, token, and the space in the id becomes %20.
    EXPECT_EQ(recap_stream_url(5, "mic", "r 1", std::string("fr-FR"), "ab12"),
              "ws://127.0.0.1:5/ws/recap/mic?recap_id=r%201&language=fr-FR&token=ab12");
}
