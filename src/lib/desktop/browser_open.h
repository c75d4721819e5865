#pragma once
// Addresses the pages open outside the app (sign-in, "Open in browser", links) go to the browser the
// settings choose (`default_browser`), else the session's ($BROWSER), else the desktop's default.
#include "framework/app_handle.h"

#include <functional>
#include <optional>
#include <string>

namespace wyk {

// The settings' `default_browser`, read from the backend; "system" when it cannot be read. Blocks briefly.
std::string default_browser_setting();

// Reads the choice off the main thread, then starts the browser there; `done` gets an error text when no
// browser could start or the one started quit at once, on the main thread.
void open_in_browser(fw::AppHandle& app, const std::string& address,
                     std::function<void(std::optional<std::string>)> done);

}  // namespace wyk
