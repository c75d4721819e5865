/*
 * Turns the session's locale variables into an ordered list of web language tags.
 * session_languages first finds the locale in force, then passes LANGUAGE's entries and that
 * locale through language_tag, which answers with an empty string for what it can't read, and such
 * entries are skipped. The environment is read through a function, so the logic doesn't depend on
 * the real one.
 */
#include "locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wyk::platform {

std::string language_tag(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    const auto sep = locale.find('_');
    std::string_view lang = locale.substr(0, sep);
    if (lang.size() < 2 || lang.size() > 3) return {};
    std::string tag;
    for (char c : lang) {
        // The cast matters because isalpha is undefined for negative char values.
        if (!std::isalpha(static_cast<unsigned char>(c))) return {};
        tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (sep != std::string_view::npos) {
        std::string_view region = locale.substr(sep + 1);
        // Two letters or three digits, as in "es_419" -> "es-419"; another shape loses only the
        // region, so "fr_X" -> "fr".
        const bool ok = (region.size() == 2 && std::all_of(region.begin(), region.end(), [](char c) {
                             return std::isalpha(static_cast<unsigned char>(c));
                         })) ||
                        (region.size() == 3 && std::all_of(region.begin(), region.end(), [](char c) {
                             return std::isdigit(static_cast<unsigned char>(c));
                         }));
        if (ok) {
            tag += '-';
            for (char c : region) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return tag;
}

std::vector<std::string> session_languages(const EnvReader& getenv) {
    // An unset variable and an empty one are treated alike.
    auto value = [&](const char* name) -> std::string {
        const char* v = getenv(name);
        return v ? v : "";
    };
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (locale = value(name); !locale.empty()) break;
    // With no locale set, the C locale is in force, and gettext then ignores LANGUAGE too.
    const std::string in_force = locale.substr(0, locale.find_first_of(".@"));
    if (in_force.empty() || in_force == "C" || in_force == "POSIX") return {};

    std::vector<std::string> out;
    auto add = [&](std::string_view name) {
        std::string tag = language_tag(name);
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
    };
    const std::string list = value("LANGUAGE");
    // For "fr:de" the entries start at 0 and 3, and pos ends at 6; empty entries give no tag.
    for (size_t pos = 0; pos <= list.size();) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        add(std::string_view(list).substr(pos, colon - pos));
        pos = colon + 1;
    }
    // Added last, so LANGUAGE "de:fr" with the locale "fr_FR.UTF-8" gives de, fr, fr-FR.
    add(locale);
    return out;
}

std::vector<std::string> session_languages() { return session_languages([](const char* n) { return std::getenv(n); }); }

}  // namespace wyk::platform
