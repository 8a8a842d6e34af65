/*
 * Table tests for PickLanguage with a name on each case, plus LanguageCode. The order they fix: a
 * VIVEV_LANG that names one of the two languages wins, then LC_ALL, LC_MESSAGES and LANG, with
 * empty values counted as unset and Russian as the default.
 */
#include "device/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vivev::device {
namespace {

struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> environment;
    UiLanguage expected;
};

TEST(PickLanguageTest, OverrideThenMessagesLocaleWithRussianAsDefault) {
    using enum UiLanguage;
    // "eo.UTF-8" starts with the same letter as "en" yet gives Russian, so only an English
    // language part counts; "EN_gb.utf8" shows the override ignores case and may be a whole locale
    // name.
    const std::vector<LanguageCase> cases = {
        {"nothing set", {}, Russian},
        {"C locale", {{"LANG", "C"}}, Russian},
        {"C.UTF-8 locale", {{"LANG", "C.UTF-8"}}, Russian},
        {"POSIX locale", {{"LC_ALL", "POSIX"}}, Russian},
        {"Russian locale", {{"LANG", "ru_RU.UTF-8"}}, Russian},
        {"English locale", {{"LANG", "en_US.UTF-8"}}, English},
        {"English without a country", {{"LANG", "en"}}, English},
        {"English with a modifier", {{"LANG", "en_IE@euro"}}, English},
        {"another language", {{"LANG", "de_DE.UTF-8"}}, Russian},
        {"a language starting like English", {{"LANG", "eo.UTF-8"}}, Russian},
        {"LC_MESSAGES over LANG", {{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, English},
        {"LC_ALL over LC_MESSAGES", {{"LC_MESSAGES", "en_GB.UTF-8"}, {"LC_ALL", "ru_RU.UTF-8"}}, Russian},
        {"LC_ALL as C hides an English LANG", {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}, Russian},
        {"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, English},
        {"override to English", {{"VIVEV_LANG", "en"}, {"LANG", "ru_RU.UTF-8"}}, English},
        {"override to Russian", {{"VIVEV_LANG", "ru"}, {"LC_ALL", "en_US.UTF-8"}}, Russian},
        {"override as a locale name", {{"VIVEV_LANG", "EN_gb.utf8"}}, English},
        {"unknown override falls to the locale", {{"VIVEV_LANG", "fr"}, {"LANG", "en_US"}}, English},
        {"empty override falls to the locale", {{"VIVEV_LANG", ""}, {"LANG", "en_US"}}, English},
    };
    for (const LanguageCase& c : cases) {
        // The lookup returns nullopt for names absent from the case's map, just like an unset
        // variable.
        const UiLanguage got = PickLanguage([&c](std::string_view name) -> std::optional<std::string> {
            const auto it = c.environment.find(std::string(name));
            if (it == c.environment.end()) {
                return std::nullopt;
            }
            return it->second;
        });
        // The case name goes into the failure message, since the table loop has no trace of its
        // own.
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(PickLanguageTest, CodesNameTheLanguages) {
    // These codes are what VIVEV_LANG accepts, per the override cases above.
    EXPECT_EQ(LanguageCode(UiLanguage::Russian), "ru");
    EXPECT_EQ(LanguageCode(UiLanguage::English), "en");
}

}  // namespace
}  // namespace vivev::device
