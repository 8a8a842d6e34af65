#pragma once
// Qt's own texts (standard buttons, the file dialog, context menus) in the interface's language.

#include <QTranslator>
#include <memory>

#include "device/language.h"

namespace vivev::ui {

// Installs Qt's translation for `language` into the running application and returns it; it stays
// in force while the returned object lives. Null for English, which is Qt's own language, and when
// the translation is not installed (Qt's texts then stay English; a warning says so).
std::unique_ptr<QTranslator> InstallQtTranslations(device::UiLanguage language);

}  // namespace vivev::ui
