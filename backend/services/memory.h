#pragma once
// What the agent keeps about the user, per workspace: memory texts by category (markdown; "my_human" is what it
// knows about its user) and short keyed worker memory items by category. Every change is announced on /ws as
// "memory_updated" with its category. Checks throw HttpError 422 with the reason.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"

namespace wyk::backend::memory {

// A category: 1..100 bytes of valid UTF-8 without control characters.
std::string checked_category(const std::string& category);
// A worker memory item's key (trimmed, 1..200 bytes, plain text) and value (not blank, at most 100 KB).
std::string checked_key(const json& v);
std::string checked_value(const json& v);

void announce(App& app, const std::string& category);

// A memory text: {category, content, updated_at}; an unknown category reads as the empty text.
json read_text(App& app, const std::string& ws, const std::string& category);
// Stores the text and announces it.
json write_text(App& app, const std::string& ws, const std::string& category, const std::string& content);

json item_json(const Row& r);
std::optional<Row> find_item(App& app, const std::string& ws, const std::string& category, int64_t id);
// Adds the item, or replaces the value of the category's item of that key; announces it.
json put_item(App& app, const std::string& ws, const std::string& category, const std::string& key,
              const std::string& value);

}  // namespace wyk::backend::memory
