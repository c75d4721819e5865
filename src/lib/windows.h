#pragma once
// The four windows: their attributes, the main window's inspector script, start-up creation and
// ensure_main_window.
#include "framework/app_handle.h"

#include <string>
#include <vector>

namespace wyk {

std::vector<fw::WindowConfig> utility_window_configs();
fw::WindowConfig main_window_config();
const std::string& inspector_script();

// The main window, or the framework's error text.
fw::Window* create_main_window(fw::AppHandle& app, std::string* error);
// Builds quick-chat, chat-cards and meeting-card in that order; the first failure stops it.
std::optional<std::string> create_utility_windows(fw::AppHandle& app);
// Brings the main window forward, re-creating it when it was closed.
void ensure_main_window(fw::AppHandle& app);

}  // namespace wyk
