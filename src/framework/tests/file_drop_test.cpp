/*
 * Checks how a dropped URI list becomes local paths: lines end in CRLF or LF, escapes are decoded,
 * and a query or fragment is cut off.
 */
#include "framework/file_drop.h"

#include <gtest/gtest.h>

using wyk::fw::paths_from_uri_list;
using Paths = std::vector<std::string>;

TEST(FileDrop, UriListToLocalPaths) {
    struct Case {
        const char* list;
        Paths want;
    } cases[] = {
        {"file:///home/ann/notes.txt\r\n", {"/home/ann/notes.txt"}},
        {"file:///a/b%20c.txt\r\nfile:///d/%C3%A9t%C3%A9.md", {"/a/b c.txt", "/d/été.md"}},
        {"# a comment\r\n\r\nfile://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"FILE:///x/y\n", {"/x/y"}},
        // Other machines, other schemes, relative paths, NUL and bad escapes are left out.
        {"file://server/share/x\r\nhttps://example.com/a\r\nfile:relative\r\n", {}},
        {"file:///a%00b\r\nfile:///a%zzb\r\nfile:///a%2\r\nfile:///ok", {"/ok"}},
        {"file:///a%2Fb?q=1#frag", {"/a/b"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.want) << c.list;
}
