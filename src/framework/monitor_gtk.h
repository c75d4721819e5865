#pragma once
// A GDK monitor as the framework's Monitor record, in physical pixels (for GTK glue outside the framework).
#include <gdk/gdk.h>

#include <optional>

#include "app_handle.h"

namespace wyk::fw {

// Nothing for a null monitor.
std::optional<Monitor> monitor_record(GdkMonitor* m);

}  // namespace wyk::fw
