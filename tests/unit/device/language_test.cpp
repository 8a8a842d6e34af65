/*
 * Tests how the UI language is chosen from environment variables, and that the string table holds
 * both languages. Pick turns a std::map into the lookup callback PickLanguage takes, so no case
 * reads or changes the real process environment. The first test runs a table of environments, and
 * the second scans ids 0 to 999 for texts present in one language only. The third switches the
 * language set by SetLanguage, which LoadString reads.
 */
#include "device/language.h"

#include <gtest/gtest.h>

#include <map>

#include "device/string_table.h"

namespace vivev::device {
namespace {

// A name missing from the map gives nullopt, so "unset" stays distinct from "set to empty"; the
// LC_ALL="" case relies on that difference.
UiLanguage Pick(const std::map<std::string, std::string>& environment) {
    return PickLanguage([&](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

TEST(LanguageTest, RussianUnlessTheLocaleOrTheChoiceIsEnglish) {
    struct Case {
        std::map<std::string, std::string> environment;
        UiLanguage expected;
    };
    const std::vector<Case> cases = {
        {{}, UiLanguage::Russian},
        {{{"LANG", "C"}}, UiLanguage::Russian},
        {{{"LANG", "POSIX"}}, UiLanguage::Russian},
        {{{"LANG", "C.UTF-8"}}, UiLanguage::Russian},
        {{{"LANG", "ru_RU.UTF-8"}}, UiLanguage::Russian},
        {{{"LANG", "de_DE.UTF-8"}}, UiLanguage::Russian},
        {{{"LANG", "en_US.UTF-8"}}, UiLanguage::English},
        {{{"LANG", "en_GB"}}, UiLanguage::English},
        // POSIX order: LC_ALL over LC_MESSAGES over LANG; an empty one does not count.
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, UiLanguage::Russian},
        {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, UiLanguage::English},
        {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, UiLanguage::English},
        // VIVEV_LANG wins when it names one of the two.
        {{{"VIVEV_LANG", "en"}, {"LC_ALL", "ru_RU.UTF-8"}}, UiLanguage::English},
        {{{"VIVEV_LANG", "ru"}, {"LANG", "en_US.UTF-8"}}, UiLanguage::Russian},
        {{{"VIVEV_LANG", "fr"}, {"LANG", "en_US.UTF-8"}}, UiLanguage::English},
    };
    for (const auto& c : cases) {
        // Builds "K=V " for each variable so a failed expectation names the environment it came
        // from; for the empty map it stays "".
        std::string shown;
        for (const auto& [k, v] : c.environment) {
            shown += k + "=" + v + " ";
        }
        EXPECT_EQ(Pick(c.environment), c.expected) << shown;
    }
}

TEST(LanguageTest, EveryTextHasItsEnglishOne) {
    // An id found in only one language fails the first check, so a text added without its
    // translation is caught anywhere below 1000.
    for (std::uint32_t id = 0; id < 1000; ++id) {
        const auto russian = FindString(id, UiLanguage::Russian);
        const auto english = FindString(id, UiLanguage::English);
        EXPECT_EQ(russian.has_value(), english.has_value()) << id;
        // The listed ids may read the same in both languages (the caption, OK and the prefixes);
        // every other pair must differ, which catches a copied text that was never translated.
        if (russian && english && id != IDS_CAPTION && id != IDS_UI_OK && id != IDS_UI_FILE_TOO_LARGE &&
            id != IDS_UI_ROW_VIDPID && id != IDS_UI_INTERFACE_CCID && id != IDS_UI_INTERFACE_HID &&
            id != IDS_UI_TAB_CD_PREFIX && id != IDS_UI_TAB_FLASH_PREFIX && id != IDS_UI_COMBO_PREFIX) {
            EXPECT_NE(*russian, *english) << id;
        }
    }
}

TEST(LanguageTest, TheTableAnswersInTheLanguageSet) {
    SetLanguage(UiLanguage::English);
    EXPECT_EQ(LoadString(IDS_SUCCESS), "The operation succeeded");
    // Ending on Russian matters: SetLanguage changes state that LoadString reads in other tests,
    // and string_table_test expects the Russian texts.
    SetLanguage(UiLanguage::Russian);
    EXPECT_EQ(LoadString(IDS_SUCCESS), "Операция выполнена успешно");
}

}  // namespace
}  // namespace vivev::device
