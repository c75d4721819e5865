/*
 * Recognises images by their leading bytes and reads the size out of WebP headers. image_type_of
 * tries the fixed binary signatures first and looks for SVG markup only when none fits;
 * raster_image_type then sorts on the string it returned. All of it works on the bytes passed in,
 * checking lengths before reading, so a short or empty head gives "" or nothing.
 */
#include "core/image_type.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace wyk::backend {

std::string image_type_of(std::string_view head) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF is a container for other formats too, so the form name at byte 8, after the four size
    // bytes, has to match as well.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    if (starts("BM")) return "image/bmp";
    // HEIF/HEIC: an ISO media box "ftyp" whose major brand is one of the still-image brands.
    if (starts("ftyp", 4) && head.size() >= 12) {
        std::string_view brand = head.substr(8, 4);
        for (std::string_view b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (brand == b) return "image/heif";
    }
    // The explicit length 4 keeps the zero byte, at which a plain literal would end.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
    // Markup: after a byte-order mark and spaces it opens with '<', and an <svg element comes early on.
    std::string_view text = head.substr(0, 4096);
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.empty() || text.front() != '<') return "";
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (size_t at = lower.find("<svg"); at != std::string::npos; at = lower.find("<svg", at + 1)) {
        // The name must end after "<svg", so "<svgfoo" is passed over and the search goes on. A
        // ":" is accepted for a prefixed name such as "<svg:svg", and the end of the text counts
        // as a space.
        char next = at + 4 < lower.size() ? lower[at + 4] : ' ';
        if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' || next == '/' || next == ':')
            return "image/svg+xml";
    }
    return "";
}

bool raster_image_type(const std::string& type) { return !type.empty() && type != "image/svg+xml"; }

std::optional<std::pair<int, int>> webp_dimensions(std::string_view head) {
    // The furthest read below is byte 29, hence 30 bytes at least.
    if (head.size() < 30 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WEBP") return std::nullopt;
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(head[at])); };
    auto le24 = [&](size_t at) { return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16; };
    std::string_view chunk = head.substr(12, 4);
    // The extended header stores each side less one in 24 bits: 7f 07 00 is 1919, so a width of
    // 1920.
    if (chunk == "VP8X") return std::make_pair(static_cast<int>(le24(24) + 1), static_cast<int>(le24(27) + 1));
    if (chunk == "VP8L" && byte(20) == 0x2f) {
        // Lossless packs both sides less one into 14 bits each: bytes 63 40 0c 00 give 0xc4063,
        // whose low bits are 99 and next bits 49, so 100 by 50.
        uint32_t bits = le24(21) | byte(24) << 24;
        return std::make_pair(static_cast<int>((bits & 0x3fff) + 1), static_cast<int>((bits >> 14 & 0x3fff) + 1));
    }
    // Lossy stores the sides as they are, after the start code 9d 01 2a; the mask drops the two
    // scaling bits above each 14-bit size.
    if (chunk == "VP8 " && byte(23) == 0x9d && byte(24) == 0x01 && byte(25) == 0x2a)
        return std::make_pair(static_cast<int>((byte(26) | byte(27) << 8) & 0x3fff),
                              static_cast<int>((byte(28) | byte(29) << 8) & 0x3fff));
    return std::nullopt;
}

}  // namespace wyk::backend
