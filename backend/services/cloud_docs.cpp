/*
 * Stores a workspace's documents in two places, the bytes as a storage object and the entry in a
 * JSON list in kv, and searches that list by title and file name. store_cloud_doc writes both in
 * one transaction; cloud_doc_hits reads the list alone and never loads the bytes.
 */
#include "services/cloud_docs.h"

#include <ctime>
#include <filesystem>

#include "core/text.h"
#include "core/time.h"

namespace wyk::backend {

namespace {
namespace fs = std::filesystem;

constexpr const char* kDocsBucket = "documents";

std::string docs_key(const std::string& workspace) { return "cloud_docs:" + workspace; }
}  // namespace

json stored_cloud_docs(App& app, const std::string& workspace) {
    auto list = app.store.get_json(docs_key(workspace));
    return list && list->is_array() ? *list : json::array();
}

json store_cloud_doc(App& app, const cloud::User& user, const std::string& filename, const std::string& content_type,
                     const std::string& data) {
    if (data.size() > kMaxCloudDocBytes) throw HttpError(413, "File too large for the cloud (25 MB at most)");
    std::string id = random_hex(12);
    std::string workspace = user.active_org_id;
    // For "Report.PDF" this is ".pdf", stored without the dot as "pdf", and the title is "Report".
    // A name without an extension gets an empty file_type.
    std::string ext = to_lower(fs::path(filename).extension().string());
    json doc = {{"id", id},
                {"title", fs::path(filename).stem().string()},
                {"filename", filename},
                {"file_type", ext.empty() ? "" : ext.substr(1)},
                {"size", static_cast<int64_t>(data.size())},
                {"updated_at", iso_time(std::time(nullptr))}};
    // The list is read again, extended and written back whole, so it must happen inside the
    // transaction or a parallel upload could be lost. The throw leaves before the list is touched.
    app.store.transaction([&] {
        if (!cloud::put_object(app, kDocsBucket, "docs/" + workspace + "/" + id,
                               content_type.empty() ? "application/octet-stream" : content_type, data, user.id))
            throw HttpError(409, "Document already exists");
        json list = stored_cloud_docs(app, workspace);
        list.push_back(doc);
        app.store.put_json(docs_key(workspace), list);
    });
    return doc;
}

// Only the document's side is lower-cased; a needle with capitals would not match.
bool cloud_doc_matches(const json& doc, const std::string& needle) {
    if (needle.empty()) return true;
    return to_lower(doc.value("title", "")).find(needle) != std::string::npos ||
           to_lower(doc.value("filename", "")).find(needle) != std::string::npos;
}

json cloud_doc_hits(App& app, const std::string& query, int limit) {
    json out = json::array();
    std::string needle = to_lower(query);
    // Counted in bytes after lower-casing: "a" finds nothing, "ab" searches.
    if (needle.size() < 2) return out;
    std::string workspace = cloud::current_workspace(app);
    if (workspace.empty()) return out;
    json list = stored_cloud_docs(app, workspace);
    // New entries are appended, so walking backwards gives the newest first and the limit drops
    // the oldest matches.
    for (auto it = list.rbegin(); it != list.rend() && static_cast<int>(out.size()) < limit; ++it) {
        if (!cloud_doc_matches(*it, needle)) continue;
        json hit = *it;
        hit["modified"] = hit.value("updated_at", "");
        hit["score"] = 0.85;
        hit["source"] = "title";
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace wyk::backend
