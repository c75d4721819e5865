#pragma once
// Document contexts as other route groups use them: a context's record, and keyword hits from the text
// extracted from its sources.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace wyk::backend {

// The context's record ({id, name, description, status, source_count, chunk_count}), or nothing.
std::optional<nlohmann::json> find_context(App& app, const std::string& ws, const std::string& id);

// Chunks of the contexts' ready sources that share words with the query, best first, at most top_k:
// {display_name (the source's name), text}.
nlohmann::json context_hits(App& app, const std::string& ws, const std::vector<std::string>& context_ids,
                            const std::string& query, size_t top_k);

}  // namespace wyk::backend
