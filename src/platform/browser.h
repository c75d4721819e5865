#pragma once
// Opening a web address in the user's browser: the browser the settings name, else what the session names
// ($BROWSER), else the desktop's default handler; and telling whether it really started.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::platform {

// The programs to try for an address, in order. An empty command stands for the desktop's default handler
// of the address's scheme (always last). Web addresses (http, https) follow the browser choice: "chrome"
// takes the first Chrome or Chromium on the PATH; "system" (and every other choice, none of which has a
// program here) takes each command of $BROWSER (entries split at ":", "%s" standing for the address, which
// is otherwise appended). Other addresses (mailto:, tel:) go to their default handler only.
std::vector<std::vector<std::string>> browser_commands(std::string_view choice, const std::string& address,
                                                       const std::function<const char*(const char*)>& getenv,
                                                       const std::function<bool(const std::string&)>& on_path);

// Starts the first command that starts (main thread, on the default main context) and calls `done` once
// there: an error text when none could start, or when the one that started ended with a failure within
// `grace_ms` (a browser that cannot start tells so at once); none when it ended well or runs on.
using LaunchDone = std::function<void(std::optional<std::string>)>;
void launch_browser(const std::vector<std::vector<std::string>>& commands, const std::string& address,
                    unsigned grace_ms, LaunchDone done);

}  // namespace wyk::platform
