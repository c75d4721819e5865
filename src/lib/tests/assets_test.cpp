/*
 * Checks how asset URLs are turned into responses, using a small table of Brotli-compressed files
 * built in memory. A fixture compresses the files and owns the storage that the table points into,
 * so it must stay alive during each lookup. The tests cover path clean-up, the fallback to the
 * page, the policy header, the not-found error and the content types.
 */
#include "lib/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using namespace wyk;

namespace {

// The table holds raw pointers into the three vectors, so they must not grow or move once it is
// filled in.
struct Fixture {
    std::vector<std::string> blobs;
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> hashes{"'sha256-AAAA'"};
    AssetTable table{};

    Fixture() {
        // The index page is the fourth entry, and NotFoundOnlyWithoutThePage removes it by that
        // position.
        const std::pair<const char*, std::string> files[] = {
            {"/assets/icons/box.svg", "<svg/>"},
            {"/assets/index-1.js", "console.log(1)"},
            {"/file-icons/docx.svg", "<svg id=docx/>"},
            {"/index.html", "<!DOCTYPE html><html></html>"},
            {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data"},
        };
        // Without this, growing the vector could move the strings and leave earlier entries
        // pointing at old bytes.
        blobs.reserve(std::size(files));
        for (auto& [k, v] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(v.size()) + 16, '\0');
            // Goes in as the buffer's capacity and comes back as the compressed length, to which
            // the buffer is then cut.
            size_t n = out.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, v.size(),
                                  reinterpret_cast<const uint8_t*>(v.data()), &n,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(n);
            blobs.push_back(out);
            entries.push_back(
                {k, reinterpret_cast<const unsigned char*>(blobs.back().data()), blobs.back().size(), v.size()});
        }
        table = {entries.data(), entries.size(), hashes.data(), hashes.size()};
    }
};

}  // namespace

TEST(Assets, ResolvesPathsWithTheirFallbacks) {
    Fixture f;
    struct Case {
        const char* url;
        const char* body;
        const char* type;
        bool csp;
    };
    // Unknown paths, even missing.png, give the page rather than an error. Escapes, backslashes,
    // doubled slashes and dot segments are resolved before the lookup, and only HTML answers carry
    // a policy.
    const Case cases[] = {
        {"wykapp://localhost/", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/assets/icons/box.svg/", "<svg/>", "image/svg+xml", false},
        {"wykapp://localhost/settings/profile", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/chat/", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/missing.png", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/index.html?x=1#/quick", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/file-icons/docx%2Esvg", "<svg id=docx/>", "image/svg+xml", false},
        {"wykapp://localhost/file-icons\\docx.svg", "<svg id=docx/>", "image/svg+xml", false},
        {"wykapp://localhost/./assets//index-1.js", "console.log(1)", "text/javascript", false},
        {"wykapp://localhost/assets/../index.html", "<!DOCTYPE html><html></html>", "text/html", true},
        {"wykapp://localhost/logo.png", nullptr, "image/png", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = resolve_asset(f.table, c.url, "default-src 'self'; script-src 'self' 'unsafe-inline'");
        ASSERT_TRUE(std::holds_alternative<AssetResponse>(r));
        auto& a = std::get<AssetResponse>(r);
        // A null body, used for the PNG, leaves the bytes unchecked.
        if (c.body) {
            EXPECT_EQ(a.bytes, c.body);
        }
        EXPECT_EQ(a.content_type, c.type);
        EXPECT_EQ(a.csp.has_value(), c.csp);
        if (a.csp) {
            // The table's hash must follow the sources already in script-src, not replace them.
            EXPECT_NE(a.csp->find("script-src 'self' 'unsafe-inline' 'sha256-AAAA'"), std::string::npos);
        }
    }
}

TEST(Assets, NotFoundOnlyWithoutThePage) {
    Fixture f;
    f.entries.erase(f.entries.begin() + 3);
    // Erasing shifts the entries in place, so the table's pointer stays valid and only its count
    // needs updating.
    f.table.count = f.entries.size();
    auto r = resolve_asset(f.table, "wykapp://localhost/nothing", "");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "asset not found: nothing");
}

TEST(Assets, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.css", "text/css"},
        {"a.mjs", "text/javascript"},
        {"a.json", "application/json"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"noext", "application/octet-stream"},
        {"a.weird", "text/html"},
        {"a.txt", "text/plain"},
    };
    // An unknown extension gives text/html here, while a name with no extension gives
    // application/octet-stream.
    for (auto& [p, t] : cases) EXPECT_EQ(content_type_for(p, "plain words"), t) << p;
}
