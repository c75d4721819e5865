#pragma once
// The settings object kept in the store under "settings".
#include <optional>
#include <string>

#include "core/app.h"

namespace wyk::backend {

// The error text for a patch the stand-in refuses (not an object, a read-only field, a wrong type or value),
// or nothing when it may be applied.
std::optional<std::string> validate_settings_patch(const json& patch);
// The stored settings with the patch merged in (a null value removes a field).
json merge_settings(json stored, const json& patch);
// The stored settings plus the read-only fields the stand-in computes.
json settings_view(App& app);
// Applies a validated patch in one transaction and answers the merged view.
json patch_settings(App& app, const json& patch);

}  // namespace wyk::backend
