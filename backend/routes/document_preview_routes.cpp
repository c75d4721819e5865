// Previews of documents the agent produced, for the chat's preview panel, and their export into the
// export folder (every name goes through confine() inside a known root); and the canvas's agent pages,
// served as documents of their own so that the page's policy does not apply to them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/files.h"
#include "core/image_type.h"
#include "core/roots.h"
#include "core/text.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPreviewBytes = 64u << 20;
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

std::string preview_type(const std::string& ext) {
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".json") return "application/json";
    if (ext == ".txt" || ext == ".md" || ext == ".csv" || ext == ".log") return "text/plain; charset=utf-8";
    return "";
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
            // Scripts only, in an opaque origin: never the backend's origin, cookies or storage.
            res.set_header("Content-Security-Policy", "sandbox allow-scripts");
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
            std::string data = read_requested_file(file, kMaxPreviewBytes, "File too large to preview");
            Response res;
            std::string type = preview_type(to_lower(file.extension().string()));
            // An image's type comes from its bytes, whatever its name says (an SVG named .png is SVG).
            if (type.rfind("image/", 0) == 0) {
                type = image_type_of(std::string_view(data).substr(0, 4096));
                if (type.empty()) throw HttpError(415, "The file's content is not an image");
            }
            if (type.empty()) {
                // Office formats: a plain page naming the document (the stand-in converts nothing).
                res.content_type = "text/html; charset=utf-8";
                res.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                           html_escape(file.filename().string()) +
                           "</title></head><body style=\"font-family:sans-serif;padding:2rem\"><h1>" +
                           html_escape(file.filename().string()) + "</h1><p>" + std::to_string(data.size()) +
                           " bytes</p></body></html>";
            } else {
                res.content_type = type;
                res.body = std::move(data);
            }
            // Agent-made content runs in an opaque origin, whatever frame or tab shows it.
            res.set_header("Content-Security-Policy", "sandbox");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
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
            std::string data = read_requested_file(source, 512u << 20, "Not a file");
            fs::path folder = app.config.data_path / "exports";
            std::error_code ec;
            fs::create_directories(folder, ec);
            folder = fs::canonical(folder, ec);
            if (ec) throw HttpError(500, "Export folder not available");
            int fd = -1;
            fs::path target = free_target(folder, source.filename(), &fd);
            size_t written = 0;
            while (written < data.size()) {
                ssize_t n = ::write(fd, data.data() + written, data.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
            ::close(fd);
            if (written != data.size()) {
                fs::remove(target, ec);
                throw HttpError(500, "Could not write the exported file");
            }
            return Response::json_body({{"path", target.string()}});
        },
        blocking);
}

}  // namespace wyk::backend
