#pragma once
// The language of the user-visible texts, picked once at start-up from the environment. The string
// table, the command line and the window all follow this one decision.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vivev::device {

enum class UiLanguage { Russian, English };

// Returns an environment variable's value, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// VIVEV_LANG ("ru", "en", or a locale name such as "en_GB.UTF-8") wins when it names one of the
// two languages. Otherwise the messages locale decides, as POSIX orders it: LC_ALL, then
// LC_MESSAGES, then LANG, the first one set and not empty. An English locale gives English;
// everything else (Russian, "C", "POSIX", any other language, nothing set) gives Russian.
UiLanguage PickLanguage(const EnvironmentLookup& lookup);

// PickLanguage over this process's environment.
UiLanguage PickLanguageFromEnvironment();

// "ru" or "en"; and back, nothing for any other text.
std::string_view LanguageCode(UiLanguage language);
std::optional<UiLanguage> LanguageFromCode(std::string_view code);

// The language the string table answers in; Russian until set. Set once at start-up.
UiLanguage CurrentLanguage();
void SetLanguage(UiLanguage language);

}  // namespace vivev::device
