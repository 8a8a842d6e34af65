/*
 * Loads the Russian texts of two layers: Qt's own qtbase translations from the installed
 * translations folder, and the program's texts built into its resources. English needs neither, so
 * each function returns null for it without loading anything. The install functions register a
 * loaded translator with the application and hand it back; destroying it removes it again, so the
 * caller keeps it alive. A missing file only warns and leaves the texts English. HelpText loads
 * its own translator without installing it, for use before the application's translators exist.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QtGlobal>

namespace vivev::ui {
namespace {

// Laid out as the command-line tools lay out theirs: the manual page is generated from the English
// text.
constexpr const char* kHelp = QT_TRANSLATE_NOOP(
    "vivev-gui",
    "Tessora Vivev utility: the desktop window for Tessora Vivev tokens\n"
    "Usage: vivev-gui [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "The toolkit's own options (-platform, -style, ...) are accepted too. Only one window runs at a\n"
    "time: a second start brings the first window forward.\n");

// The program's own translations, built into it; null for English.
std::unique_ptr<QTranslator> LoadOwnTranslations(device::UiLanguage language) {
    if (language == device::UiLanguage::English) {
        return nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    // A failed load warns and returns null, so the caller simply runs with English texts.
    if (!translator->load(QStringLiteral(":/vivev/i18n/vivev-gui_ru.qm"))) {
        qWarning("the program's own Russian texts are missing from it; they stay English");
        return nullptr;
    }
    return translator;
}

}  // namespace

std::unique_ptr<QTranslator> InstallQtTranslations(device::UiLanguage language) {
    if (language == device::UiLanguage::English) {
        return nullptr;
    }
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The fixed Russian locale makes Qt look for qtbase with a "_" and a Russian locale suffix,
    // such as qtbase_ru.qm, in that folder.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qWarning("Qt's own Russian texts (qtbase_ru.qm) are not installed in %s; its dialogs stay English",
                 qPrintable(folder));
        return nullptr;
    }
    // Installed only after a successful load, so an empty translator is never registered.
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

std::unique_ptr<QTranslator> InstallOwnTranslations(device::UiLanguage language) {
    auto translator = LoadOwnTranslations(language);
    if (translator) {
        QCoreApplication::installTranslator(translator.get());
    }
    return translator;
}

QString HelpText(device::UiLanguage language) {
    const auto translator = LoadOwnTranslations(language);
    // translate gives an empty string when kHelp has no translation, and English gets no
    // translator at all; both fall back to the untranslated kHelp.
    const QString translated = translator ? translator->translate("vivev-gui", kHelp) : QString();
    return translated.isEmpty() ? QString::fromUtf8(kHelp) : translated;
}

}  // namespace vivev::ui
