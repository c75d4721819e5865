#pragma once
// The contacts of the signed-in account's CRM, kept under the account's workspace. Checks throw HttpError.
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend::contacts {

// The members of a body: known fields only, each a text; on a change an empty text or null clears a field.
json changes_of(const Fields& body, bool creating);
// The name a contact is sorted by: its full name, else its name or e-mail address, lower-cased.
std::string display_key(const json& c);

// The contacts matching `search` (in their names, e-mail address, company, position or relation; any when
// empty) and `company` (exactly; any when empty), oldest first.
std::vector<json> search(App& app, const std::string& org, const std::string& search, const std::string& company);
json get(App& app, const std::string& org, const std::string& id);  // 404 when there is none
json create(App& app, const std::string& org, json record);
json update(App& app, const std::string& org, const std::string& id, const json& changes);  // 404 when there is none

}  // namespace wyk::backend::contacts
