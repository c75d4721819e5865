// Documents the web view loads by itself: thumbnails (GdkPixbuf for images, pdftoppm for a PDF's first page)
// and downloads, and the short-lived link tokens those addresses carry instead of the backend token.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <ctime>

#include "core/files.h"
#include "core/link_tokens.h"
#include "core/roots.h"
#include "routes/git.h"
#include "routes/routes.h"
#include "routes/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxImageBytes = 64 << 20;
constexpr size_t kMaxDownloadBytes = 512u << 20;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An absolute path (or "~/...") the pages may read: inside the workspace, the extra allowed folders, the
// projects or slides roots, or, with full file-system access, the home folder. Links are followed first.
fs::path readable_file(App& app, const std::string& given) {
    if (given.empty() || given.find('\0') != std::string::npos) throw HttpError(400, "Invalid path");
    fs::path p = expand_home(given);
    if (!p.is_absolute()) throw HttpError(400, "Path must be absolute");
    std::error_code ec;
    fs::path resolved = fs::canonical(p, ec);
    if (ec) throw HttpError(404, "File not found");
    std::vector<fs::path> roots = allowed_folders(app);
    roots.push_back(root_folder(app, "projects"));
    roots.push_back(root_folder(app, "slides"));
    if (settings_view(app).value("filesystem_mode", "") == "full")
        if (const char* home = std::getenv("HOME"); home && *home) roots.emplace_back(home);
    for (const auto& r : roots) {
        fs::path rr = fs::canonical(r, ec);
        if (!ec && path_inside(resolved, rr)) {
            if (!fs::is_regular_file(resolved, ec)) throw HttpError(400, "Not a file");
            return resolved;
        }
    }
    throw HttpError(403, "Path outside the allowed folders");
}

std::optional<std::string> image_thumbnail(const fs::path& file, int size) {
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    if (ec || bytes > kMaxImageBytes) return std::nullopt;
    GError* err = nullptr;
    GdkPixbuf* pix = gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, TRUE, &err);
    if (!pix) {
        if (err) g_error_free(err);
        return std::nullopt;
    }
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pix);
    g_object_unref(pix);
    gchar* buf = nullptr;
    gsize len = 0;
    bool ok = gdk_pixbuf_save_to_buffer(oriented, &buf, &len, "png", &err, nullptr);
    g_object_unref(oriented);
    if (!ok) {
        if (err) g_error_free(err);
        return std::nullopt;
    }
    std::string out(buf, len);
    g_free(buf);
    return out;
}

std::optional<std::string> pdf_thumbnail(const fs::path& file, int size) {
    auto r = run_process({"pdftoppm", "-png", "-singlefile", "-f", "1", "-l", "1", "-scale-to", std::to_string(size),
                          file.string()},
                         20000);
    if (r.exit_code != 0 || r.out.size() < 8) return std::nullopt;
    return r.out;
}

std::string content_disposition(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string enc, ascii;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') enc += static_cast<char>(c);
        else enc += std::string("%") + hex[c >> 4] + hex[c & 15];
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + enc;
}

}  // namespace

void register_document_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);

    app.router.get(
        "/api/documents/thumbnail",
        [&app](const Request& req) {
            fs::path file = readable_file(app, req.query_param("path"));
            std::string size_text = req.query_param("size");
            int size = 256;
            if (!size_text.empty()) {
                if (size_text.size() > 4 || size_text.find_first_not_of("0123456789") != std::string::npos)
                    throw HttpError(422, "size must be a whole number");
                size = std::clamp(std::stoi(size_text), 16, 1024);
            }
            std::string ext = lower(file.extension().string());
            std::optional<std::string> png;
            if (ext == ".pdf") png = pdf_thumbnail(file, size);
            else if (ext != ".svg") png = image_thumbnail(file, size);  // SVG may name outside files: no render
            if (!png) throw HttpError(415, "No thumbnail for this file");
            Response res;
            res.content_type = "image/png";
            res.body = std::move(*png);
            return res;
        },
        blocking);

    app.router.get(
        "/api/documents/download/{path...}",
        [&app](const Request& req) {
            std::string root_name = req.query_param("root");
            fs::path root = root_folder(app, root_name.empty() ? "workspace" : root_name);
            fs::path file = confine(root, req.param("path"));
            FileFault fault = FileFault::None;
            auto data = read_regular_file(file, kMaxDownloadBytes, &fault);
            if (!data) throw HttpError(fault == FileFault::TooLarge ? 413 : 400,
                                       fault == FileFault::TooLarge ? "File too large to download" : "Not a file");
            Response res;
            res.content_type = "application/octet-stream";
            res.body = std::move(*data);
            res.set_header("Content-Disposition", content_disposition(file.filename().string()));
            return res;
        },
        blocking);

    app.router.post("/api/link-token", [&app](const Request& req) {
        std::string address = req.fields().required_text("address", 8192);
        bool allowed = false;
        for (std::string_view prefix : {"/api/documents/", "/api/explore/"})
            if (address.rfind(prefix, 0) == 0) allowed = true;
        if (!allowed || address.find('#') != std::string::npos)
            throw HttpError(422, "Link tokens are given only for document addresses");
        int64_t expires_at = static_cast<int64_t>(std::time(nullptr)) + kLinkTokenSeconds;
        return Response::json_body(
            {{"token", issue_link_token(app.config.token, address, expires_at)}, {"expires_at", expires_at}});
    });
}

}  // namespace wyk::backend
