#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QtGlobal>

namespace vivev::ui {

std::unique_ptr<QTranslator> InstallQtTranslations(device::UiLanguage language) {
    if (language == device::UiLanguage::English) {
        return nullptr;
    }
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qWarning("Qt's own Russian texts (qtbase_ru.qm) are not installed in %s; its dialogs stay English",
                 qPrintable(folder));
        return nullptr;
    }
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}  // namespace vivev::ui
