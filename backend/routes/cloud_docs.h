#pragma once
// The cloud documents of the active workspace, as the stand-in's cloud keeps them (routes in
// document_routes.cpp): the list in the store's kv under "cloud_docs:<workspace>", the bytes as storage
// objects "docs/<workspace>/<id>" of the bucket "documents".
#include <string>

#include "core/app.h"

namespace wyk::backend {

// Cloud documents whose title or file name holds the query, as DocumentHit objects without a path; empty
// when signed out.
json cloud_doc_hits(App& app, const std::string& query, int limit);

}  // namespace wyk::backend
