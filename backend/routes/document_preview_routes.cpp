// Previews of documents, for the documents page and the chat's preview panel, and their export into the
// export folder (every name goes through confine() inside a known root); and the canvas's agent pages,
// served as documents of their own so that the page's policy does not apply to them. Files the web view
// shows as they are go out as they are read, with byte ranges (video seeking); pictures it cannot show
// (TIFF, HEIF) become PNG; office documents become a page of their text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/file_body.h"
#include "core/files.h"
#include "core/image_type.h"
#include "core/roots.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/doc_index.h"
#include "services/images.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPreviewBytes = 64u << 20;  // office documents read for their text
constexpr int kMaxPreviewSide = 4096;              // pictures made PNG: longest side
constexpr size_t kMaxCanvasBytes = 4u << 20;
constexpr size_t kMaxCanvasPages = 32;

// The canvas pages handed out, newest last; an address is an unguessable id, good until 32 newer pages.
struct CanvasPages {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> html;
    std::deque<std::string> order;
};

// The folder of a known document root: "documents" (the agent's documents), or a root of core/roots.
fs::path document_root(App& app, const std::string& name) {
    if (name.empty() || name == "documents") {
        fs::path folder = app.config.data_path / "documents";
        std::error_code ec;
        fs::create_directories(folder, ec);
        fs::path resolved = fs::canonical(folder, ec);
        if (ec) throw HttpError(404, "Root folder not available: documents");
        return resolved;
    }
    return root_folder(app, name);  // 404 for an unknown root
}

// A name relative to its root: never absolute, never "..", never empty.
fs::path document_file(App& app, const std::string& root, const std::string& name) {
    if (name.empty()) throw HttpError(422, "filename is required");
    return confine(document_root(app, root), name);
}

// Files sent as they are, by extension: what the web view plays or shows itself.
std::string streamed_type(const std::string& ext) {
    static const std::unordered_map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/plain; charset=utf-8"},
        {".csv", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".avi", "video/x-msvideo"},
        {".ogv", "video/ogg"},
        {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".wav", "audio/wav"},
        {".flac", "audio/flac"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".opus", "audio/ogg"},
    };
    auto it = types.find(ext);
    return it == types.end() ? "" : it->second;
}

bool image_extension(const std::string& ext) {
    for (const char* e : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".bmp", ".tif", ".tiff", ".heic", ".heif"})
        if (ext == e) return true;
    return false;
}

bool office_extension(const std::string& ext) {
    for (const char* e : {".docx", ".pptx", ".xlsx", ".odt", ".ods", ".odp", ".doc", ".xls", ".ppt"})
        if (ext == e) return true;
    return false;
}

std::string page_head(const std::string& title) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title></head><body style=\"font-family:sans-serif;padding:2rem;line-height:1.5;color:#111\">";
}

// An office document's text as a page: one paragraph per line of the text.
std::string office_page(const fs::path& file, const std::string& text) {
    std::string page = page_head(file.filename().string());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos)
            page += "<p style=\"margin:0 0 .6em\">" + html_escape(std::string(line)) + "</p>";
        start = end + 1;
    }
    return page + "</body></html>";
}

// A page naming a document the stand-in has no view of.
std::string name_page(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return page_head(file.filename().string()) + "<h1>" + html_escape(file.filename().string()) + "</h1><p>" +
           std::to_string(ec ? 0 : size) + " bytes</p></body></html>";
}

// The preview of one file, before the headers every preview carries.
Response preview_answer(const fs::path& file, const Request& req) {
    std::string ext = to_lower(file.extension().string());
    if (image_extension(ext)) {
        // An image's type comes from its bytes, whatever its name says (an SVG named .png is SVG).
        std::string type = image_type_of(read_regular_prefix(file, 4096).value_or(""));
        if (type.empty()) throw HttpError(415, "The file's content is not an image");
        if (type != "image/tiff" && type != "image/heif") {
            // Sent as it is, the web view would decode it whole: held to the thumbnails' pixel bound, and
            // not sent when its size cannot be told (an SVG is drawn at the size it is shown).
            if (type != "image/svg+xml") {
                auto size = image_dimensions(file);
                if (!size) throw HttpError(415, "The picture's size cannot be read");
                if (static_cast<int64_t>(size->first) * size->second > kMaxDecodedPixels)
                    throw HttpError(413, "Image too large to preview");
            }
            return file_answer(file, req, type);
        }
        ImageFault fault;
        auto png = image_as_png(file, kMaxPreviewSide, &fault);
        if (fault == ImageFault::TooLarge) throw HttpError(413, "Image too large to preview");
        if (!png) throw HttpError(415, "The picture cannot be decoded");
        Response res;
        res.content_type = "image/png";
        res.body = std::move(*png);
        return res;
    }
    if (std::string type = streamed_type(ext); !type.empty()) return file_answer(file, req, type);
    Response res;
    res.content_type = "text/html; charset=utf-8";
    if (office_extension(ext)) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw HttpError(400, "Not a file");
        if (fs::file_size(file, ec) > kMaxPreviewBytes) throw HttpError(413, "File too large to preview", "too_large");
        std::optional<std::string> text;
        try {
            text = DocIndex::extract_text(file);
        } catch (const std::exception&) {
            throw HttpError(422, "The document cannot be read");
        }
        res.body = office_page(file, text.value_or(""));
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw HttpError(400, "Not a file");
        res.body = name_page(file);
    }
    return res;
}

// The export folder's free name for `name`: "report.pdf", then "report (1).pdf", ...
fs::path free_target(const fs::path& folder, const fs::path& name, int* fd_out) {
    std::string stem = name.stem().string(), ext = name.extension().string();
    for (int i = 0; i < 1000; ++i) {
        fs::path target = folder / (i == 0 ? name.string() : stem + " (" + std::to_string(i) + ")" + ext);
        // O_EXCL|O_NOFOLLOW: never overwrites, never writes through a link planted in the folder
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *fd_out = fd;
            return target;
        }
        if (errno != EEXIST) break;
    }
    throw HttpError(500, "Could not create the exported file");
}

// Everything `from` holds written to `to`; false on a read or write error.
bool copy_all(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}
}  // namespace

void register_document_preview_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);
    auto pages = std::make_shared<CanvasPages>();

    app.router.post("/api/canvas/pages", [pages](const Request& req) {
        std::string html = req.fields().required_text("html", kMaxCanvasBytes);
        std::string id = random_hex(16);
        std::lock_guard lock(pages->mutex);
        pages->html[id] = std::move(html);
        pages->order.push_back(id);
        while (pages->order.size() > kMaxCanvasPages) {
            pages->html.erase(pages->order.front());
            pages->order.pop_front();
        }
        return Response::json_body({{"path", "/api/canvas/pages/" + id}});
    });

    // Loaded by the canvas frame itself, so without the token: the id is the capability.
    app.router.get(
        "/api/canvas/pages/{id}",
        [pages](const Request& req) {
            std::lock_guard lock(pages->mutex);
            auto it = pages->html.find(req.param("id"));
            if (it == pages->html.end()) throw HttpError(404, "Canvas page not found");
            Response res;
            res.content_type = "text/html; charset=utf-8";
            res.body = it->second;
            // Drawn, never run: no scripts, an opaque origin (never the backend's, its cookies or storage), and
            // nothing loaded from outside the page itself (inline styles, pictures and fonts as data).
            res.set_header("Content-Security-Policy",
                           "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
                           "media-src data:");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            res.set_header("Referrer-Policy", "no-referrer");
            return res;
        },
        Access::Open);

    app.router.get(
        "/api/documents/preview/{filename...}",
        [&app](const Request& req) {
            fs::path file = document_file(app, req.query_param("root"), req.param("filename"));
            Response res = preview_answer(file, req);
            // Agent-made content runs in an opaque origin, whatever frame or tab shows it.
            res.set_header("Content-Security-Policy", "sandbox");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            // Whatever the page loads is told nothing of its address (which may carry a link token).
            res.set_header("Referrer-Policy", "no-referrer");
            return res;
        },
        blocking);

    app.router.post(
        "/api/documents/export",
        [&app](const Request& req) {
            Fields body = req.fields();
            std::string filename = body.required_text("filename", 4096);
            std::string root = body.text("root", 64).value_or("");
            fs::path source = document_file(app, root, filename);
            // O_NONBLOCK: a FIFO never makes the export wait; only a regular file is copied.
            int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (from < 0) throw HttpError(errno == ENOENT ? 404 : 400, errno == ENOENT ? "File not found" : "Not a file");
            struct stat st {};
            if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(from);
                throw HttpError(400, "Not a file");
            }
            fs::path folder = app.config.data_path / "exports";
            std::error_code ec;
            fs::create_directories(folder, ec);
            folder = fs::canonical(folder, ec);
            if (ec) {
                ::close(from);
                throw HttpError(500, "Export folder not available");
            }
            int fd = -1;
            fs::path target = free_target(folder, source.filename(), &fd);
            // copied a piece at a time: a file of any size never sits whole in memory
            bool copied = copy_all(from, fd);
            ::close(from);
            if (::close(fd) != 0) copied = false;
            if (!copied) {
                fs::remove(target, ec);
                throw HttpError(500, "Could not write the exported file");
            }
            return Response::json_body({{"path", target.string()}});
        },
        blocking);
}

}  // namespace wyk::backend
