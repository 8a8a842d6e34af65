#include "cli/cli_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "device/language.h"

namespace vivev::cli {
namespace {

using device::UiLanguage;

// Sets the language for one test and puts the default back.
class InLanguage {
public:
    explicit InLanguage(UiLanguage language) : before_(device::CurrentLanguage()) {
        device::SetLanguage(language);
    }
    ~InLanguage() { device::SetLanguage(before_); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;

private:
    UiLanguage before_;
};

std::set<std::string> Placeholders(const std::string& text) {
    static const std::regex kMark("\\{[0-9]\\}");
    std::set<std::string> marks;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kMark); it != std::sregex_iterator();
         ++it) {
        marks.insert(it->str());
    }
    return marks;
}

// A missing {1} in one language would drop the word the user typed from that language's message.
TEST(CliTextTest, EveryTextHasBothLanguagesWithTheSamePlaceholders) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(CliText::Count); ++i) {
        const auto id = static_cast<CliText>(i);
        std::string russian;
        std::string english;
        {
            const InLanguage ru(UiLanguage::Russian);
            russian = Text(id);
        }
        {
            const InLanguage en(UiLanguage::English);
            english = Text(id);
        }
        SCOPED_TRACE(english);
        EXPECT_FALSE(russian.empty());
        EXPECT_FALSE(english.empty());
        EXPECT_NE(russian, english);
        EXPECT_EQ(Placeholders(russian), Placeholders(english));
    }
}

TEST(CliTextTest, PlaceholdersAreFilledInOrderEvenWhenAWordLooksLikeOne) {
    const InLanguage en(UiLanguage::English);
    EXPECT_EQ(Text(CliText::ValueOutOfRange, {"MIB", "{2}", "128", "8192"}),
              "MIB: Value {2} not in range 128 to 8192");
}

// A parser shaped as vivev's, translated; the usage error it prints for `args`.
std::string UsageError(const std::vector<std::string>& args) {
    CLI::App app{"test"};
    app.require_subcommand(1);
    std::string lang;
    app.add_option("--lang", lang)->check(CLI::IsMember({"ru", "en"}));
    auto* sub = app.add_subcommand("resize-cd", "resize");
    std::string drive;
    unsigned mib = 0;
    bool wait = false;
    std::string to;
    sub->add_option("DRIVE", drive)->required();
    sub->add_option("MIB", mib)->check(CLI::Range(128U, 8192U));
    auto* sw = sub->add_option("--switch", to);
    sub->add_flag("--wait", wait)->needs(sw);
    TranslateParser(app);
    std::vector<std::string> words = args;
    std::reverse(words.begin(), words.end());
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
    }
    return err.str();
}

// The parser's own English wording is matched to say each error in Russian; a newer parser that
// words one differently falls back to the general lead, which this catches.
TEST(CliTextTest, UsageErrorsAreSaidInRussian) {
    const InLanguage ru(UiLanguage::Russian);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{}, "vivev: не указана команда\n"},
        {{"resize-cd"}, "vivev: не задан обязательный аргумент DRIVE\n"},
        {{"resize-cd", "E:", "100"}, "vivev: MIB: значение 100 вне диапазона от 128 до 8192\n"},
        {{"--lang", "de", "resize-cd", "E:"}, "vivev: --lang: значение de не из списка {ru,en}\n"},
        {{"--lang"}, "vivev: --lang: не задано значение\n"},
        {{"resize-cd", "E:", "256", "extra"}, "vivev: лишние аргументы: extra\n"},
        {{"resize-cd", "E:", "--wait"}, "vivev: --wait требует --switch\n"},
    };
    for (const auto& c : cases) {
        const std::string said = UsageError(c.args);
        EXPECT_EQ(said, std::string(c.said) + "Подробнее: vivev --help\n");
    }
}

TEST(CliTextTest, EnglishKeepsTheParsersOwnWords) {
    const InLanguage en(UiLanguage::English);
    EXPECT_EQ(UsageError({"resize-cd"}), "DRIVE is required\nRun with --help for more information.\n");
}

// Descriptions start in one column, counted in characters: a Cyrillic type name is wider in bytes.
TEST(CliTextTest, RussianHelpKeepsTheDescriptionsInOneColumn) {
    const InLanguage ru(UiLanguage::Russian);
    CLI::App app{"test"};
    std::string lang;
    app.add_option("--lang", lang, "язык")->check(CLI::IsMember({"ru", "en"}));
    bool json = false;
    app.add_flag("--json", json, "вывод JSON");
    // 29 characters: one short of the column, so the description goes on a line of its own rather
    // than one space after it.
    int mib = 0;
    app.add_option("--cd-mib", mib, "размер")->check(CLI::Range(128, 8192));
    TranslateParser(app);
    const std::string help = app.help();
    EXPECT_NE(help.find("Использование:"), std::string::npos) << help;
    EXPECT_NE(help.find("  --lang ТЕКСТ:{ru,en}        язык\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  --json                      вывод JSON\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  -h,--help                   показать эту справку и выйти\n"), std::string::npos)
        << help;
    EXPECT_NE(help.find("  --cd-mib ЧИСЛО:[128 - 8192]\n" + std::string(30, ' ') + "размер\n"),
              std::string::npos)
        << help;
}

}  // namespace
}  // namespace vivev::cli
