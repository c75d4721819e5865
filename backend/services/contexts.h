#pragma once
// Document contexts: their records, and keyword hits from the text extracted from their sources.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace wyk::backend {

// A source's record ({id, source_type, source_ref, display_name, status, chunk_count, char_count, error when
// failed}).
nlohmann::json source_json(const Row& r);
// A context's record ({id, name, description, status, source_count, chunk_count, created_at}), with its
// sources' records when asked.
nlohmann::json context_json(App& app, const Row& r, bool with_sources);

// The context's record (without sources), or nothing.
std::optional<nlohmann::json> find_context(App& app, const std::string& ws, const std::string& id);

// Chunks of the contexts' ready sources that share words with the query, best first, at most top_k:
// {display_name (the source's name), text}.
nlohmann::json context_hits(App& app, const std::string& ws, const std::vector<std::string>& context_ids,
                            const std::string& query, size_t top_k);

}  // namespace wyk::backend
