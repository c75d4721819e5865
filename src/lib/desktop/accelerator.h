#pragma once
// Accelerator texts of the global shortcuts ("CmdOrCtrl+Shift+KeyJ"): parsing, comparison, and the X key
// name each key maps to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyk {

enum Modifier : uint8_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
    uint8_t mods = 0;
    std::string code;  // the key's UI Events code value: "KeyJ", "Digit1", "Space", "F5", "ArrowUp", ...
    bool operator==(const Shortcut&) const = default;
};

struct ParsedAccelerator {
    std::optional<Shortcut> shortcut;
    std::string error;  // the parser's own description when there is no shortcut
};

ParsedAccelerator parse_accelerator(std::string_view text);
// The accelerator in GTK notation for X11 key grabs, e.g. "<Shift><Control>j".
std::string gtk_accelerator(const Shortcut& s);

}  // namespace wyk
