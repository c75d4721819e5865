#pragma once
// The GTK side of the desktop services: pointer and monitor queries for placement, and the keybinder-backed
// shortcut service. Main thread; idempotent.
#include "framework/app_handle.h"

namespace wyk {

void install_desktop_services(fw::AppHandle& app);

}  // namespace wyk
