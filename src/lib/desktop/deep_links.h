#pragma once
// Sign-in callbacks (wyk://auth/callback?...) reaching the pages, from a second start's arguments or from the
// deep-link service; single-instance start-up.
#include "framework/app_handle.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk {

inline constexpr size_t kDeepLinkMaxBytes = 8192;

// Scheme "wyk", no user name or password, host exactly "auth", path exactly "/callback".
bool is_auth_callback(std::string_view text);
// How an argument is written to the log: never its query or fragment, which hold codes and states.
std::string loggable_arg(std::string_view arg);

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);
// Every element must parse as a URL, or nothing at all happens.
void on_deep_link_urls(fw::AppHandle& app, const std::vector<std::string>& urls);
// The deep-link service's event payload: the JSON text of an array of URL texts.
void on_deep_link_event(fw::AppHandle& app, std::string_view payload);

// Setup: start taking second starts' arguments, register the "wyk" scheme for this user, and hand on the URLs
// this process was started with.
void register_deep_links(fw::AppHandle& app);

// For main(), before the application exists: true when this process is the running instance; false when
// another instance took our arguments (exit now).
bool acquire_single_instance_or_forward(int argc, char** argv);
// Second starts' arguments reach on_second_instance on the main thread (register_deep_links calls it).
void start_single_instance_listener(fw::AppHandle& app);

}  // namespace wyk
