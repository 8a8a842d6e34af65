/*
 * Chooses the interface language, English or Russian, and keeps it in a process-wide atomic that
 * starts as Russian. PickLanguage reads an explicit VIVEV_LANG setting first and then the usual
 * locale variables through an injected lookup, so tests can supply their own environment.
 * PickLanguageFromEnvironment binds that lookup to getenv.
 */
#include "device/language.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>

namespace vivev::device {
namespace {

std::atomic<UiLanguage> g_language{UiLanguage::Russian};

// The language part of a locale name: "en" of "en_GB.UTF-8@euro", lower-cased.
std::string LanguagePart(std::string_view locale) {
    // Without a separator, npos keeps the whole name: "EN" gives "en", and "ru-RU" gives "ru".
    const std::size_t end = locale.find_first_of("_.@-");
    std::string language(locale.substr(0, end));
    for (char& c : language) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return language;
}

}  // namespace

std::optional<UiLanguage> LanguageFromCode(std::string_view code) {
    const std::string language = LanguagePart(code);
    if (language == "en") {
        return UiLanguage::English;
    }
    if (language == "ru") {
        return UiLanguage::Russian;
    }
    return std::nullopt;
}

UiLanguage PickLanguage(const EnvironmentLookup& lookup) {
    // An empty or unrecognised VIVEV_LANG is ignored, and the locale variables decide instead.
    if (const auto chosen = lookup("VIVEV_LANG"); chosen && !chosen->empty()) {
        if (const auto language = LanguageFromCode(*chosen)) {
            return *language;
        }
    }
    constexpr std::array<std::string_view, 3> kMessagesLocale = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const std::string_view name : kMessagesLocale) {
        const auto value = lookup(name);
        if (!value || value->empty()) {
            continue;
        }
        // Only the first non-empty variable counts, and anything but English, such as "C" or
        // "de_DE", gives Russian.
        return LanguageFromCode(*value) == UiLanguage::English ? UiLanguage::English : UiLanguage::Russian;
    }
    return UiLanguage::Russian;
}

UiLanguage PickLanguageFromEnvironment() {
    return PickLanguage([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

std::string_view LanguageCode(UiLanguage language) {
    return language == UiLanguage::English ? "en" : "ru";
}

UiLanguage CurrentLanguage() {
    // Relaxed ordering: only the value itself is shared, with no other data published alongside
    // it.
    return g_language.load(std::memory_order_relaxed);
}

void SetLanguage(UiLanguage language) {
    g_language.store(language, std::memory_order_relaxed);
}

}  // namespace vivev::device
