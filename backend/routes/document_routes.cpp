// Documents the web view loads by itself: thumbnails (GdkPixbuf for images, pdftoppm for a PDF's first page)
// and downloads (sent as they are read, with byte ranges), and the short-lived link tokens those addresses
// carry instead of the backend token.
#include <ctime>

#include "core/file_body.h"
#include "core/files.h"
#include "core/image_type.h"
#include "core/link_tokens.h"
#include "core/multipart.h"
#include "core/roots.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/cloud_docs.h"
#include "services/images.h"
#include "services/process.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// The PNG of page one, taken from the tool's standard output because no output name is given.
// -scale-to makes the page's longer side `size` pixels, so the shape is kept.
std::optional<std::string> pdf_thumbnail(const fs::path& file, int size) {
    auto r = run_process({"pdftoppm", "-png", "-singlefile", "-f", "1", "-l", "1", "-scale-to", std::to_string(size),
                          file.string()},
                         20000);
    // A clean exit with hardly any output counts as a failure too: a PNG's signature alone is 8
    // bytes.
    if (r.exit_code != 0 || r.out.size() < 8) return std::nullopt;
    return r.out;
}

// The name is given twice: plain ASCII for old clients, and percent-encoded UTF-8, which newer
// ones prefer. "é.txt" holds the bytes C3 A9 for its first letter, so it gives filename="__.txt"
// and filename*=UTF-8''%C3%A9.txt.
std::string content_disposition(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string enc, ascii;
    // Unsigned matters: a byte from 0x80 up could be negative as a plain char, and hex[c >> 4]
    // would then read before the table.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') enc += static_cast<char>(c);
        else enc += std::string("%") + hex[c >> 4] + hex[c & 15];
        // A quote or backslash would upset the quoted string and a line break would end the
        // header, so these become '_'.
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + enc;
}

// The signed-in user, or nothing when signed out (the list then says it is not connected).
std::optional<cloud::User> cloud_user(App& app) {
    // Only the listing goes through here; the uploads call require_user themselves and let its
    // error be the answer.
    try {
        return cloud::require_user(app);
    } catch (const HttpError&) {
        return std::nullopt;
    }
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
                // Checked before std::stoi, which throws on text without digits and on overflow.
                // Four digits pass and are then held to the range: "9999" gives 1024, "5" gives
                // 16.
                if (size_text.size() > 4 || size_text.find_first_not_of("0123456789") != std::string::npos)
                    throw HttpError(422, "size must be a whole number");
                size = std::clamp(std::stoi(size_text), 16, 1024);
            }
            std::string ext = to_lower(file.extension().string());
            std::optional<std::string> png;
            // A PDF is told by its extension, unlike the images below.
            if (ext == ".pdf") png = pdf_thumbnail(file, size);
            // Raster images only, told by their bytes: SVG may name outside files, whatever the file is called.
            else if (raster_image_type(image_type_of(read_regular_prefix(file, 4096).value_or("")))) {
                ImageFault fault;
                png = image_as_png(file, size, &fault);
                if (fault == ImageFault::TooLarge) throw HttpError(413, "Image too large for a thumbnail");
            }
            // Reached by a file of another kind, a failed pdftoppm run and a picture that does not
            // decode.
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
            // Without a root the path is taken under "workspace"; confine() then resolves it
            // against that root.
            fs::path root = root_folder(app, root_name.empty() ? "workspace" : root_name);
            fs::path file = confine(root, req.param("path"));
            // The neutral type, with the attachment header below, makes a browser save the file
            // instead of showing it.
            Response res = file_answer(file, req, "application/octet-stream");
            res.set_header("Content-Disposition", content_disposition(file.filename().string()));
            return res;
        },
        blocking);

    app.router.get("/api/orvik/docs", [&app](const Request& req) {
        auto user = cloud_user(app);
        if (!user) return Response::json_body({{"files", json::array()}, {"total_count", 0}, {"connected", false}});
        // A whole number from the query: `fallback` when absent, lowered to `max` when larger. Six
        // digits at most keep std::stoi within an int; a sign or a space is refused with 422.
        auto number = [&](const char* name, int fallback, int max) {
            std::string text = req.query_param(name);
            if (text.empty()) return fallback;
            if (text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
                throw HttpError(422, std::string(name) + " must be a whole number");
            return std::min(std::stoi(text), max);
        };
        // At least 1, so limit=0 gives one entry a page, and limit=500 gives 100.
        int limit = std::max(1, number("limit", 50, 100));
        int offset = number("offset", 0, 1000000);
        std::string needle = to_lower(req.query_param("search"));
        json all = stored_cloud_docs(app, user->active_org_id), matching = json::array();
        for (auto it = all.rbegin(); it != all.rend(); ++it)  // newest first
            if (cloud_doc_matches(*it, needle)) matching.push_back(*it);
        json page = json::array();
        // Counts through the matches, not the stored list. With 120 matches, offset 100 and limit
        // 50 the page holds 20; an offset past the end gives an empty page, while total_count
        // stays 120.
        for (int i = offset; i < static_cast<int>(matching.size()) && static_cast<int>(page.size()) < limit; ++i)
            page.push_back(matching[static_cast<size_t>(i)]);
        return Response::json_body({{"files", page}, {"total_count", matching.size()}, {"connected", true}});
    });

    app.router.post(
        "/api/orvik/docs/upload",
        [&app](const Request& req) {
            cloud::User user = cloud::require_user(app);
            auto boundary = multipart_boundary(req.header("content-type"));
            if (!boundary) throw HttpError(400, "Expected a multipart form");
            auto parts = parse_multipart(req.body, *boundary);
            if (!parts) throw HttpError(400, "Malformed multipart form");
            // The first part named "file" that carries a filename is stored and ends the request;
            // other parts are passed over.
            for (const auto& part : *parts) {
                if (part.name != "file" || !part.filename) continue;
                // Some clients send a path as the filename: "a/b.txt" is kept as "b.txt" before
                // the name is checked.
                std::string name = fs::path(*part.filename).filename().string();
                check_entry_name(name);
                json doc = store_cloud_doc(app, user, name, part.content_type, part.data);
                return Response::json_body({{"file_id", doc["id"]}, {"document", doc}});
            }
            throw HttpError(422, "Missing field: file");
        },
        blocking);

    app.router.post(
        "/api/orvik/docs/upload-local",
        [&app](const Request& req) {
            cloud::User user = cloud::require_user(app);
            std::string rel = req.fields().required_text("file_path", 4096);
            fs::path file = confine(root_folder(app, "workspace"), rel);
            std::string data =
                read_requested_file(file, kMaxCloudDocBytes, "File too large for the cloud (25 MB at most)");
            // No content type comes with a local file, so an empty one is passed.
            json doc = store_cloud_doc(app, user, file.filename().string(), "", data);
            return Response::json_body({{"file_id", doc["id"]}, {"document", doc}});
        },
        blocking);

    app.router.post("/api/link-token", [&app](const Request& req) {
        std::string address = req.fields().required_text("address", 8192);
        bool allowed = false;
        // rfind with position 0 matches only at the start, so a prefix found further along the
        // address does not count.
        for (std::string_view prefix : {"/api/documents/", "/api/explore/"})
            if (address.rfind(prefix, 0) == 0) allowed = true;
        // Browsers never send the part after '#', so a token made for an address with one would
        // cover text the server does not receive.
        if (!allowed || address.find('#') != std::string::npos)
            throw HttpError(422, "Link tokens are given only for document addresses");
        // Worked out once, so the time bound into the token and the time told to the client are
        // the same.
        int64_t expires_at = static_cast<int64_t>(std::time(nullptr)) + kLinkTokenSeconds;
        return Response::json_body(
            {{"token", issue_link_token(app.config.token, address, expires_at)}, {"expires_at", expires_at}});
    });
}

}  // namespace wyk::backend
