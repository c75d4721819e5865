#include "services/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string_view>

#include "core/files.h"
#include "core/image_type.h"

namespace wyk::backend {

namespace {

struct Decode {
    int max_side = 0;
    bool too_large = false;
};

struct Header {
    int width = 0, height = 0;
    bool seen = false;
};

void on_header(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* h = static_cast<Header*>(data);
    *h = {width, height, true};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Feeds the bytes to the loader in small pieces until they end or `stop` says so; false on a write error.
template <typename Stop>
bool feed(GdkPixbufLoader* loader, std::string_view rest, Stop stop) {
    constexpr size_t kPiece = 4096;
    bool ok = true;
    while (ok && !rest.empty() && !stop()) {
        size_t n = std::min(kPiece, rest.size());
        ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(rest.data()), n, nullptr);
        rest.remove_prefix(n);
    }
    return ok;
}

// Called once the loader knows the picture's size, before it holds its pixels: refuse or scale down.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* d = static_cast<Decode*>(data);
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxDecodedPixels) {
        d->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);  // a size of 0 makes the loaders stop before they allocate
        return;
    }
    int longest = std::max(width, height);
    if (longest <= d->max_side) return;
    double scale = static_cast<double>(d->max_side) / longest;
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale + 0.5)),
                               std::max(1, static_cast<int>(height * scale + 0.5)));
}

std::optional<std::string> fail(ImageFault* fault, ImageFault why) {
    if (fault) *fault = why;
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<int, int>> image_dimensions(const std::filesystem::path& file) {
    // Enough for the metadata a photo may carry before its frame header; a header further in is not found.
    constexpr size_t kHeaderBytes = 4u << 20;
    auto head = read_regular_prefix(file, kHeaderBytes);
    if (!head) return std::nullopt;
    std::string type = image_type_of(*head);
    if (type == "image/webp") return webp_dimensions(*head);  // GdkPixbuf may have no loader for it
    if (!raster_image_type(type)) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), nullptr);
    if (!loader) return std::nullopt;
    Header header;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_header), &header);
    feed(loader, *head, [&] { return header.seen; });
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!header.seen) return std::nullopt;
    return std::make_pair(header.width, header.height);
}

std::optional<std::string> image_as_png(const std::filesystem::path& file, int max_side, ImageFault* fault) {
    if (fault) *fault = ImageFault::None;
    FileFault read_fault = FileFault::None;
    auto bytes = read_regular_file(file, kMaxImageFileBytes, &read_fault);
    if (!bytes) return fail(fault, read_fault == FileFault::TooLarge ? ImageFault::TooLarge : ImageFault::Unreadable);

    // The loader is the one for the type the bytes show: left to itself, GdkPixbuf may pick another one
    // (an SVG's, say) by sniffing on its own.
    std::string type = image_type_of(*bytes);
    if (!raster_image_type(type)) return fail(fault, ImageFault::Unreadable);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), nullptr);
    if (!loader) return fail(fault, ImageFault::Unreadable);
    Decode decode{std::max(1, max_side)};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &decode);
    // Fed in small pieces, so a picture found too large stops being decoded at its header.
    bool ok = feed(loader, *bytes, [&] { return decode.too_large; });
    // Closing a loader stopped early reports an error; the refusal is known already.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (decode.too_large) {
        g_object_unref(loader);
        return fail(fault, ImageFault::TooLarge);
    }
    GdkPixbuf* pix = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pix) {
        g_object_unref(loader);
        return fail(fault, ImageFault::Unreadable);
    }
    g_object_ref(pix);
    g_object_unref(loader);

    // A loader that decodes whole (without asking the size first) is held to the same bounds afterwards.
    int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
    if (static_cast<int64_t>(w) * h > kMaxDecodedPixels) {
        g_object_unref(pix);
        return fail(fault, ImageFault::TooLarge);
    }
    if (std::max(w, h) > decode.max_side) {
        double scale = static_cast<double>(decode.max_side) / std::max(w, h);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, std::max(1, static_cast<int>(w * scale + 0.5)),
                                                    std::max(1, static_cast<int>(h * scale + 0.5)), GDK_INTERP_BILINEAR);
        g_object_unref(pix);
        if (!scaled) return fail(fault, ImageFault::Unreadable);
        pix = scaled;
    }
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pix);
    g_object_unref(pix);
    gchar* buf = nullptr;
    gsize len = 0;
    bool saved = gdk_pixbuf_save_to_buffer(oriented, &buf, &len, "png", nullptr, nullptr);
    g_object_unref(oriented);
    if (!saved) return fail(fault, ImageFault::Unreadable);
    std::string out(buf, len);
    g_free(buf);
    return out;
}

}  // namespace wyk::backend
