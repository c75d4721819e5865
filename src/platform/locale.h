#pragma once
// The user's languages as the session sets them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), read from the
// environment rather than from the C library, which answers "C" when the locale's files are not installed.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::platform {

// A locale name as a web language tag: "fr_FR.UTF-8@euro" -> "fr-FR", "fr" -> "fr". Empty for "C",
// "POSIX" (with or without a codeset) and for names that are no language.
std::string language_tag(std::string_view locale);

// The languages to show, most wanted first, without repeats: LANGUAGE's list (unless the locale in force is
// C or POSIX, as gettext reads it), then the locale of LC_ALL, else LC_MESSAGES, else LANG. Empty when the
// session names none or the C locale.
using EnvReader = std::function<const char*(const char*)>;
std::vector<std::string> session_languages(const EnvReader& getenv);
std::vector<std::string> session_languages();

}  // namespace wyk::platform
