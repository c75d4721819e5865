// Folders anywhere on the computer, for the folder chooser: listing one folder (/explore/browse-fs) and
// creating a folder inside one (/explore/create-folder).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/files.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// The count covers only entries put in the answer; names starting with a dot and files left out
// use up none of it.
constexpr size_t kMaxEntries = 5000;
constexpr size_t kMaxNameBytes = 255;

std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string("/");
}

// An absolute folder path from outside ("~/" expanded at the start only), or 422.
fs::path absolute_folder(const std::string& raw, const char* field) {
    if (auto error = folder_path_error(raw)) throw HttpError(422, std::string("Invalid ") + field + ": " + *error);
    // This works on the text alone: "/a/b/../c" becomes "/a/c" without reading the disk, so a ".."
    // after a symbolic link removes the link's name and does not go to the parent of its target.
    fs::path p = expand_home(raw).lexically_normal();
    if (!p.is_absolute()) throw HttpError(422, std::string("Invalid ") + field + ": not an absolute path");
    return p;
}

// Walks the path part by part while `acc` grows: "/srv/data" gives "/", then "srv" with "/srv",
// then "data" with "/srv/data".
json breadcrumbs_of(const fs::path& folder) {
    json crumbs = json::array({{{"label", "/"}, {"path", "/"}}});
    fs::path acc = "/";
    for (const auto& part : folder.relative_path()) {
        // A trailing slash makes the path end on an empty part, which would add a last crumb
        // without a label.
        if (part.empty()) continue;
        acc /= part;
        crumbs.push_back({{"label", part.string()}, {"path", acc.string()}});
    }
    return crumbs;
}

json listing(const fs::path& folder, bool include_files) {
    std::error_code ec;
    fs::file_status st = fs::status(folder, ec);
    // A status that cannot be read counts as not existing, so a folder hidden by its parent's
    // permissions answers 404; the 403 below is for a folder that is found but cannot be opened.
    if (!fs::exists(st)) throw HttpError(404, "No such folder: " + folder.string());
    if (!fs::is_directory(st)) throw HttpError(422, "Not a folder: " + folder.string());
    json dirs = json::array(), files = json::array();
    size_t count = 0;
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw HttpError(403, "Cannot read " + folder.string() + ": " + ec.message());
    // An error while stepping ends the loop, and the entries gathered so far are still returned.
    // The cap cuts in the order the directory yields them, not by name.
    for (; !ec && it != end && count < kMaxEntries; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code e;
        bool is_dir = it->is_directory(e);
        if (!is_dir && !include_files) continue;
        json entry{{"name", name}, {"path", it->path().string()}, {"is_dir", is_dir}};
        entry["extension"] = is_dir ? "" : it->path().extension().string();
        entry["size"] = is_dir ? 0 : static_cast<long long>(it->file_size(e));
        auto mtime = it->last_write_time(e);
        // A successful time lookup clears `e`, so an earlier failure to get the size does not drop
        // this field.
        if (!e) entry["modified"] = iso_time(mtime);
        (is_dir ? dirs : files).push_back(std::move(entry));
        ++count;
    }
    return {{"path", folder.string()},
            {"breadcrumbs", breadcrumbs_of(folder)},
            {"entries", folders_then_files(std::move(dirs), std::move(files))}};
}

// Why a name for a new folder is refused (empty, too long, ".", "..", a "/", "\\" or NUL), or nothing.
std::optional<std::string> folder_name_error(const std::string& name) {
    if (name.empty()) return "The folder name is empty";
    if (name.size() > kMaxNameBytes) return "The folder name is longer than 255 bytes";
    if (name == "." || name == "..") return "\"" + name + "\" is not a folder name";
    // The explicit length 3 is needed: without it the string would end at the NUL, and that
    // character would go unchecked.
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return "A folder name cannot hold \"/\", \"\\\" or a NUL character";
    return std::nullopt;
}

}  // namespace

void register_folder_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);
    app.router.get(
        "/explore/browse-fs",
        [](const Request& req) {
            std::string raw = req.query_param("path");
            fs::path folder = raw.empty() ? fs::path(home_folder()) : absolute_folder(raw, "path");
            return Response::json_body(listing(folder, req.query_param("include_files") == "true"));
        },
        blocking);

    app.router.post(
        "/explore/create-folder",
        [](const Request& req) {
            Fields body = req.fields();
            fs::path parent = absolute_folder(body.required_text("parent_path", kMaxPathBytes), "parent_path");
            // A missing name becomes empty, which folder_name_error then refuses with its own
            // message.
            std::string name = body.text("name", 4 * kMaxNameBytes).value_or("");
            if (auto error = folder_name_error(name)) throw HttpError(422, *error);
            std::error_code ec;
            if (!fs::is_directory(parent, ec)) throw HttpError(404, "No such folder: " + parent.string());
            // Relies on the name check above: joining an absolute name would replace `parent`, and
            // a name with a "/" could point deeper than one level.
            fs::path folder = parent / name;
            // mkdir itself reports a taken name, so there is no gap between a check and the
            // creation. The umask may take bits off 0755.
            if (::mkdir(folder.c_str(), 0755) != 0) {
                // Saved at once, because building the message strings may change errno.
                int err = errno;
                if (err == EEXIST) throw HttpError(409, "\"" + name + "\" already exists in " + parent.string());
                throw HttpError(err == EACCES || err == EPERM ? 403 : 500,
                                "Could not create \"" + name + "\": " + std::strerror(err));
            }
            return Response::json_body({{"path", folder.string()}});
        },
        blocking);
}

}  // namespace wyk::backend
