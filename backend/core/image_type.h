#pragma once
// What kind of image a file is, by its first bytes rather than by its name.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wyk::backend {

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/tiff", "image/heif", "image/svg+xml" (text whose
// markup holds an <svg> element), else "" (not an image this knows). The first 4 KiB are enough.
std::string image_type_of(std::string_view head);

// Whether the type is a raster image (every known type but SVG).
bool raster_image_type(const std::string& type);

// The width and height a WebP file's header declares (lossy, lossless or extended), or nothing.
std::optional<std::pair<int, int>> webp_dimensions(std::string_view head);

}  // namespace wyk::backend
