#include "services/discovery_consent.h"

#include "core/time.h"

namespace wyk::backend {

namespace {
constexpr const char* kConsentKey = "discovery_consent";
}  // namespace

void record_discovery_consent(App& app) {
    app.store.put_json(kConsentKey, {{"agreed", true}, {"at", iso_now()}});
}

bool discovery_consented(App& app) {
    auto stored = app.store.get_json(kConsentKey);
    return stored && stored->is_object() && stored->value("agreed", false) == true;
}

}  // namespace wyk::backend
