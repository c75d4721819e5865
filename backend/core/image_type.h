#pragma once
// What kind of image a file is, by its first bytes rather than by its name.
#include <string>
#include <string_view>

namespace wyk::backend {

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/tiff", "image/heif", "image/svg+xml" (text whose
// markup holds an <svg> element), else "" (not an image this knows). The first 4 KiB are enough.
std::string image_type_of(std::string_view head);

// Whether the type is a raster image (every known type but SVG).
bool raster_image_type(const std::string& type);

}  // namespace wyk::backend
