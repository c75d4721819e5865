#pragma once
// The embedded web interface: a table of Brotli-compressed files made at build time, and how a
// web view's request under the asset scheme is answered from it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyk {

struct AssetEntry {
    std::string_view key;       // "/index.html", "/assets/index-abc.js"
    const unsigned char* data;  // one complete Brotli stream
    size_t size;
    size_t raw_size;  // decompressed size
};

struct AssetTable {
    const AssetEntry* entries;  // sorted by key
    size_t count;
    const std::string_view* script_hashes;  // "'sha256-...'" of every .js entry
    size_t script_hash_count;
};

struct AssetResponse {
    std::string bytes;
    std::string content_type;
    std::optional<std::string> csp;  // only for HTML pages
};

// The table compiled into the executable (generated; see src/app/CMakeLists.txt).
const AssetTable& embedded_assets();

const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The path part of a request URL turned into a table key (no fallbacks). Also gives the
// requested path (after decoding) that decides the content type.
std::string asset_key_for_url(std::string_view url, std::string* requested_path = nullptr);

// Full answer, with the page fallback; the error text "asset not found: <path>" otherwise.
std::variant<AssetResponse, std::string> resolve_asset(const AssetTable& table, std::string_view url,
                                                       const std::string& policy);

std::string content_type_for(std::string_view path, std::string_view bytes);
std::string page_policy(const std::string& policy, const AssetTable& table);
std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size, size_t raw_size);

}  // namespace wyk
