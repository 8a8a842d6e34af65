#pragma once
// The language of the user interface, picked once at start-up from the environment. Both front
// ends ask this one function, so their texts and the toolkit's own dialogs agree.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vivev::ui {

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

// "ru" or "en".
std::string_view LanguageCode(UiLanguage language);

}  // namespace vivev::ui
