#pragma once
// Qt's own texts (standard buttons, the file dialog, context menus) and the Qt program's own texts in
// the interface's language.
//
// The Qt program's own texts (those neither the command line nor the native Windows window shows)
// are written in English in the code and translated with Qt's tools: ui/translations/*.ts, compiled
// by lrelease at build time into the program. The texts the programs share (the window's labels and
// buttons, the messages) stay in the device string table, which every program reads.

#include <QString>
#include <QTranslator>
#include <memory>

#include "device/language.h"

namespace vivev::ui {

// Installs Qt's translation for `language` into the running application and returns it; it stays
// in force while the returned object lives. Null for English, which is Qt's own language, and when
// the translation is not installed (Qt's texts then stay English; a warning says so).
std::unique_ptr<QTranslator> InstallQtTranslations(device::UiLanguage language);

// The same for the program's own texts; null for English, the language they are written in.
std::unique_ptr<QTranslator> InstallOwnTranslations(device::UiLanguage language);

// vivev-gui's --help in `language`. Works before the application object exists, so the help needs
// no display.
QString HelpText(device::UiLanguage language);

}  // namespace vivev::ui
