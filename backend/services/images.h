#pragma once
// Raster images decoded with GdkPixbuf (and its loaders: TIFF, BMP, HEIF through libheif) into PNG, within
// a bound on the decoded size, so a small file that unpacks into a huge picture is refused, not decoded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace wyk::backend {

// Pictures of more pixels than this are not decoded (12,000 × 12,000 would take over 500 MB).
inline constexpr int64_t kMaxDecodedPixels = 50'000'000;
// Image files larger than this are not read.
inline constexpr uintmax_t kMaxImageFileBytes = 64u << 20;

enum class ImageFault { None, Unreadable, TooLarge };

// The width and height a raster picture declares in its header, read from the file's first bytes (a picture
// of any size is measured) without decoding its pixels; nothing when they cannot be told.
std::optional<std::pair<int, int>> image_dimensions(const std::filesystem::path& file);

// The picture scaled down to fit max_side × max_side (never enlarged), turned by its embedded orientation,
// as PNG bytes. Nothing, and the fault, when it cannot be decoded or is larger than the bounds.
std::optional<std::string> image_as_png(const std::filesystem::path& file, int max_side,
                                        ImageFault* fault = nullptr);

}  // namespace wyk::backend
