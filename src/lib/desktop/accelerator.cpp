/*
 * Parses shortcut text such as "Ctrl+Shift+K" into modifier bits and one key code, and turns that
 * pair into a GTK accelerator string. Parsing accepts several spellings of a key but stores a
 * single form, such as "KeyK" or "ArrowUp", which the GTK side then maps. Both directions share
 * the table of named keys, so a key added there is understood by the parser and the writer alike.
 */
#include "accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace wyk {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Expects lower-case text. An empty result only means the word is not a modifier, and
// parse_accelerator then tries it as a key.
std::optional<uint8_t> modifier(const std::string& w) {
    if (w == "shift") return kShift;
    if (w == "alt" || w == "option") return kAlt;
    if (w == "ctrl" || w == "control") return kCtrl;
    if (w == "super" || w == "cmd" || w == "command") return kSuper;
    // The either-or spellings mean Ctrl here, whereas "cmd" or "command" alone gives kSuper.
    if (w == "cmdorctrl" || w == "cmdorcontrol" || w == "commandorctrl" || w == "commandorcontrol") return kCtrl;
    return std::nullopt;
}

// The code is what a Shortcut stores; the keysym is used only when writing the GTK text.
struct KeyDef {
    const char* code;
    const char* keysym;
};

// Named keys: their code value and X key name.
const KeyDef kNamed[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"},
    {"PrintScreen", "Print"},
    {"Pause", "Pause"},
    {"ContextMenu", "Menu"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
};

// Other spellings of the same keys.
const std::map<std::string, std::string>& aliases() {
    // Keys must be lower case, because key_code looks up the lowered word, and values must match a
    // code in kNamed exactly or gtk_accelerator finds no keysym. Plus has no entry, since
    // parse_accelerator splits on it.
    static const std::map<std::string, std::string> m = {
        {"up", "ArrowUp"},       {"down", "ArrowDown"}, {"left", "ArrowLeft"},
        {"right", "ArrowRight"}, {"esc", "Escape"},     {"return", "Enter"},
        {"del", "Delete"},       {"pgup", "PageUp"},    {"pgdown", "PageDown"},
        {"-", "Minus"},          {"=", "Equal"},        {"[", "BracketLeft"},
        {"]", "BracketRight"},   {"\\", "Backslash"},   {";", "Semicolon"},
        {"'", "Quote"},          {"`", "Backquote"},    {",", "Comma"},
        {".", "Period"},         {"/", "Slash"},        {"printscreen", "PrintScreen"},
    };
    return m;
}

// Tries letters, digits, keypad digits and function keys by pattern, then the table, then the
// aliases. Both "k" and "keyk" give "KeyK", and "7" and "digit7" give "Digit7".
std::optional<std::string> key_code(std::string_view part) {
    const std::string w = lower(part);
    if (w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0])))
        return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    if (w.size() == 1 && std::isdigit(static_cast<unsigned char>(w[0]))) return "Digit" + w;
    if (w.size() == 4 && w.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(w[3])))
        return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(w[3])));
    if (w.size() == 6 && w.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(w[5])))
        return "Digit" + w.substr(5);
    if (w.size() == 7 && w.rfind("numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(w[6])))
        return "Numpad" + w.substr(6);
    // A lone "f" has already been taken as a letter above. With one or two digits the conversion
    // cannot overflow: "f12" gives F12, while "f0", "f01" and "f25" are refused.
    if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f' &&
        std::all_of(w.begin() + 1, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(w.substr(1));
        if (n >= 1 && n <= 24 && w[1] != '0') return "F" + std::to_string(n);
        return std::nullopt;
    }
    // The match ignores case but returns the table's spelling, so "pageup" becomes "PageUp".
    for (const auto& k : kNamed)
        if (lower(k.code) == w) return std::string(k.code);
    if (auto it = aliases().find(w); it != aliases().end()) return it->second;
    return std::nullopt;
}

}  // namespace

ParsedAccelerator parse_accelerator(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Text without a plus yields one part, and a trailing plus yields an empty last one. Empty
    // text, "Ctrl+" and "Ctrl+ +K" therefore all fail in the loop below as having an empty part.
    for (;;) {
        const size_t plus = text.find('+', start);
        parts.push_back(
            trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut s;
    bool have_key = false;
    for (auto part : parts) {
        if (part.empty()) return {std::nullopt, "empty part in accelerator"};
        // The key must come last, so "K+Ctrl" is refused, and so is a second key.
        if (have_key) return {std::nullopt, "unexpected part '" + std::string(part) + "' after the key"};
        if (auto m = modifier(lower(part))) {
            // Repeating a modifier leaves the mask unchanged, so "Ctrl+Control+K" is accepted.
            s.mods |= *m;
            continue;
        }
        auto code = key_code(part);
        if (!code) return {std::nullopt, "unknown key '" + std::string(part) + "'"};
        s.code = *code;
        have_key = true;
    }
    if (!have_key) return {std::nullopt, "accelerator has no key"};
    return {s, ""};
}

// Modifiers are written in a fixed order whatever order they were typed in: "Ctrl+Shift+K" gives
// "<Shift><Control>k".
std::string gtk_accelerator(const Shortcut& s) {
    std::string out;
    if (s.mods & kShift) out += "<Shift>";
    if (s.mods & kCtrl) out += "<Control>";
    if (s.mods & kAlt) out += "<Alt>";
    if (s.mods & kSuper) out += "<Super>";
    const std::string& c = s.code;
    if (c.size() == 4 && c.rfind("Key", 0) == 0)
        return out + static_cast<char>(std::tolower(static_cast<unsigned char>(c[3])));
    if (c.rfind("Digit", 0) == 0) return out + c.substr(5);
    // The length test admits only a single character after the prefix, so "Numpad5" becomes "KP_5"
    // while "NumpadAdd" goes on to the table.
    if (c.rfind("Numpad", 0) == 0 && c.size() == 7) return out + "KP_" + c.substr(6);
    if (c.size() >= 2 && c[0] == 'F' && std::isdigit(static_cast<unsigned char>(c[1]))) return out + c;
    for (const auto& k : kNamed)
        if (c == k.code) return out + k.keysym;
    // Codes produced by parse_accelerator are all handled above; a code set in another way is
    // passed through unchanged.
    return out + c;
}

}  // namespace wyk
