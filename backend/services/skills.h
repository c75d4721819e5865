#pragma once
// Learned skills of a workspace: a title, the problem and its solution (markdown), tags, a category and an
// icon, under a skill id of lowercase letters, digits, "_" and "-". Checks throw HttpError with the reason.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"

namespace wyk::backend::skills {

inline constexpr size_t kMaxAddressBytes = 2048;

// The members a create or change carries, checked before anything is written.
struct SkillFields {
    std::vector<std::pair<const char*, SqlValue>> sets;
};
SkillFields read_fields(const Fields& fields);
// The trimmed skill_id of a body (422 when it is not one).
std::string checked_id(const json& body);

json skill_json(const Row& r);
std::optional<Row> find(App& app, const std::string& ws, const std::string& id);
// Newest first.
json list(App& app, const std::string& ws);
// A new skill (409 when the id is taken) with the given fields over the defaults.
Row insert(App& app, const std::string& ws, const std::string& id, const SkillFields& f,
           const SqlValue& favicon = nullptr);
// The fields changed (404 when there is no such skill).
Row update(App& app, const std::string& ws, const std::string& id, SkillFields f);

std::string string_of(const json& v, const char* key, size_t max_bytes);
bool web_address(const std::string& s);

}  // namespace wyk::backend::skills
