#pragma once
// Whether the user agreed to let the stand-in look at this computer (the first-run discovery step). The
// computer scan of the worker memory gathers nothing without it.
#include "core/app.h"

namespace wyk::backend {

// Remembers the agreement (kept across restarts).
void record_discovery_consent(App& app);
bool discovery_consented(App& app);

}  // namespace wyk::backend
