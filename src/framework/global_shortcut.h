#pragma once
// System-wide key grabs on X11 through keybinder. Accelerators are in GTK notation ("<Control><Shift>j").
// Main thread only; presses arrive on the main thread.
#include <functional>
#include <optional>
#include <string>

namespace wyk::fw {

// Grabs the combination; on_press runs for each press. An error text when it cannot (another program holds
// the keys, or this process already grabbed them).
std::optional<std::string> bind_global_shortcut(const std::string& accelerator, std::function<void()> on_press);
void unbind_global_shortcut(const std::string& accelerator);

}  // namespace wyk::fw
