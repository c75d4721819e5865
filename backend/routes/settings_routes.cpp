#include <set>
#include <unistd.h>

#include "routes/routes.h"
#include "routes/settings.h"

namespace wyk::backend {

namespace {
constexpr const char* kSettingsKey = "settings";

const std::set<std::string>& read_only_fields() {
  static const std::set<std::string> fields = {"model_aliases", "available_models", "configured_providers",
                                               "models_source", "low_memory_active", "total_ram_gb",
                                               "resolved_browser", "dev_mode"};
  return fields;
}

const std::map<std::string, std::set<std::string>>& choice_fields() {
  static const std::map<std::string, std::set<std::string>> fields = {
      {"theme", {"dark", "light", "system"}},
      {"language", {"en", "fr", "system"}},
      {"filesystem_mode", {"restricted", "full"}},
      {"camera_mode", {"always_on", "on_demand", "off"}},
      {"audio_mode", {"always_on", "on_demand", "off"}},
      {"reasoning_effort", {"", "low", "medium", "high"}},
      {"default_browser", {"system", "safari", "chrome", "playwright"}},
      {"low_memory_mode", {"auto", "on", "off"}},
  };
  return fields;
}

const std::set<std::string>& bool_fields() {
  static const std::set<std::string> fields = {"onboarding_complete", "terminal_require_approval", "plan_approvals",
                                               "ai_search_enabled",   "recap_aec_enabled",         "quick_chat_auto_mic",
                                               "quick_chat_auto_screenshot"};
  return fields;
}

const std::set<std::string>& text_fields() {
  static const std::set<std::string> fields = {"workspace_dir", "extra_allowed_directories", "mic_device_id",
                                               "mic_device_label", "default_model"};
  return fields;
}

bool truthy(const std::string& v) { return v == "1" || v == "true" || v == "True" || v == "yes"; }

double total_ram_gb() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  double gb = static_cast<double>(pages) * static_cast<double>(page) / (1024.0 * 1024.0 * 1024.0);
  return static_cast<double>(static_cast<long>(gb * 10 + 0.5)) / 10;
}
}  // namespace

std::optional<std::string> validate_settings_patch(const json& patch) {
  if (!patch.is_object()) return "Settings patch must be a JSON object";
  for (const auto& [key, value] : patch.items()) {
    if (read_only_fields().count(key)) return "Read-only setting: " + key;
    if (value.is_null()) continue;  // back to the default
    if (auto it = choice_fields().find(key); it != choice_fields().end()) {
      if (!value.is_string() || !it->second.count(value.get<std::string>()))
        return "Invalid value for " + key + ": " + value.dump();
    } else if (bool_fields().count(key)) {
      if (!value.is_boolean()) return "Invalid value for " + key + ": expected true or false";
    } else if (text_fields().count(key)) {
      if (!value.is_string()) return "Invalid value for " + key + ": expected a string";
    } else if (key == "quick_chat_commands") {
      if (!value.is_array()) return "Invalid value for quick_chat_commands: expected a list";
      for (const auto& cmd : value) {
        if (!cmd.is_object() || !cmd.contains("trigger") || !cmd["trigger"].is_string() || !cmd.contains("action") ||
            !cmd["action"].is_string())
          return "Invalid value for quick_chat_commands: each entry needs a text trigger and action";
      }
    }
  }
  return std::nullopt;
}

json merge_settings(json stored, const json& patch) {
  if (!stored.is_object()) stored = json::object();
  stored.merge_patch(patch);
  return stored;
}

json settings_view(App& app) {
  json view = app.store.get_json(kSettingsKey).value_or(json::object());
  if (!view.is_object()) view = json::object();
  double ram = total_ram_gb();
  std::string low_memory = view.value("low_memory_mode", std::string("auto"));
  view["dev_mode"] = truthy(app.config.setting("WYK_DEV_MODE"));
  view["total_ram_gb"] = ram;
  view["low_memory_active"] = low_memory == "on" || (low_memory == "auto" && ram > 0 && ram < 8);
  return view;
}

json patch_settings(App& app, const json& patch) {
  if (auto error = validate_settings_patch(patch)) throw HttpError(422, *error);
  app.store.transaction([&] {
    json stored = app.store.get_json(kSettingsKey).value_or(json::object());
    app.store.put_json(kSettingsKey, merge_settings(std::move(stored), patch));
  });
  return settings_view(app);
}

void register_settings_routes(App& app) {
  app.router.get("/settings", [&app](const Request&) { return Response::json_body(settings_view(app)); });
  app.router.patch("/settings", [&app](const Request& req) {
    json merged = patch_settings(app, req.json_body());
    app.events.broadcast("settings_updated");
    return Response::json_body(merged);
  });
}

}  // namespace wyk::backend
