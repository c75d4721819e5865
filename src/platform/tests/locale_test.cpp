/*
 * Feeds session_languages made-up environments through a lookup callback and compares the ordered
 * language tags it returns.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <map>

using namespace wyk::platform;

TEST(SessionLanguages, FromTheSessionsVariablesInGettextsOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> want;
    };
    // LANG=de_DE.UTF-8 with LANGUAGE=fr:en_GB gives fr, en-GB, de-DE: the list first, the locale
    // last, codesets dropped and underscores made hyphens. Empty and repeated entries go, so
    // fr_FR:fr::fr_FR under fr_FR leaves fr-FR and fr.
    const Case cases[] = {
        {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_CA.utf8"}}, {"fr-CA"}},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "de_DE@euro"}}, {"de-DE"}},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}}, {"fr-FR"}},  // an empty variable is not set
        // LANGUAGE comes first, unless the locale in force is C.
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en_GB"}}, {"fr", "en-GB", "de-DE"}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr"}}, {}},
        {{{"LANGUAGE", "fr_BE:fr"}}, {}},  // no locale set: C
        {{{"LANG", "fr_BE.UTF-8"}, {"LANGUAGE", "fr_BE:fr"}}, {"fr-BE", "fr"}},
        {{{"LANG", "fr_FR"}, {"LANGUAGE", "fr_FR:fr::fr_FR"}}, {"fr-FR", "fr"}},
        {{{"LANG", "POSIX"}}, {}},
        {{}, {}},
        {{{"LANG", "es_419.UTF-8"}}, {"es-419"}},
        {{{"LANG", "x"}}, {}},
    };
    for (const auto& c : cases) {
        // Null stands for an unset variable; the returned pointer stays valid because the case's
        // map outlives the call.
        auto got = session_languages([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.env);
    }
}
