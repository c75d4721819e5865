#pragma once
// Brings the main window forward, re-creating it when it was closed (the shell's windows module).
#include "framework/app_handle.h"

#if __has_include("lib/windows.h")
#include "lib/windows.h"
#else
namespace wyk {
void ensure_main_window(fw::AppHandle& app);
}
#endif
