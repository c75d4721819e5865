#pragma once
// The cloud documents of the active workspace, as the stand-in's cloud keeps them (routes in
// document_routes.cpp): the list in the store's kv under "cloud_docs:<workspace>", the bytes as storage
// objects "docs/<workspace>/<id>" of the bucket "documents".
#include <string>

#include "core/app.h"
#include "services/cloud.h"

namespace wyk::backend {

inline constexpr size_t kMaxCloudDocBytes = 25u << 20;

// The workspace's cloud documents ({id, title, filename, file_type, size, updated_at}), oldest first.
json stored_cloud_docs(App& app, const std::string& workspace);
// Stores a file as a new cloud document of the user's active workspace and answers its entry: 413 over
// kMaxCloudDocBytes, 409 when the object exists.
json store_cloud_doc(App& app, const cloud::User& user, const std::string& filename, const std::string& content_type,
                     const std::string& data);
// Whether the document's title or file name holds the lower-case needle (an empty needle matches all).
bool cloud_doc_matches(const json& doc, const std::string& needle);

// Cloud documents whose title or file name holds the query, as DocumentHit objects without a path; empty
// when signed out.
json cloud_doc_hits(App& app, const std::string& query, int limit);

}  // namespace wyk::backend
