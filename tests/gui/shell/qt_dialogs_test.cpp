// Qt's own dialogs speak the interface's language: the ISO file dialog and the standard buttons of
// a message box, with Qt's translations installed the way the program installs them.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "device/string_table.h"
#include "ui/qt_prompt.h"
#include "ui/qt_translations.h"

namespace vivev::gui_testing {
namespace {

// Texts a Qt dialog draws itself when no translation is installed.
const QStringList kQtEnglish = {
    QStringLiteral("Save As"),        QStringLiteral("Look in:"), QStringLiteral("File name:"),
    QStringLiteral("Files of type:"), QStringLiteral("&Save"),    QStringLiteral("Save"),
    QStringLiteral("Cancel"),         QStringLiteral("&Cancel"),  QStringLiteral("&Open"),
    QStringLiteral("Open"),
};

bool HasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
}

// Runs `look` on the application's modal dialog as soon as it is up, then closes the dialog.
void WhenModalShows(std::function<void(QDialog&)> look) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look = std::move(look)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        look(*dialog);
        dialog->reject();
    });
    poll->start();
}

struct SeenFileDialog {
    QString title;
    QStringList buttons;
    QStringList labels;
    QString filter;
};

// Opens the ISO file dialog through the program's prompt layer with Qt's translations for
// `language`, and reads what it shows. With `screenshot`, saves a picture of it there.
SeenFileDialog LookAtIsoFileDialog(device::UiLanguage language, const QString& screenshot = {}) {
    // Qt's own dialog, whatever platform theme the test runs under, so its widgets can be read.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const auto translator = ui::InstallQtTranslations(language);
    if (language == device::UiLanguage::Russian) {
        EXPECT_NE(translator, nullptr) << "qtbase_ru.qm is not installed";
    }

    SeenFileDialog seen;
    WhenModalShows([&](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        ASSERT_NE(files, nullptr);
        seen.title = files->windowTitle();
        for (QAbstractButton* b : files->findChild<QDialogButtonBox*>()->buttons()) {
            seen.buttons << b->text();
        }
        for (QLabel* l : files->findChildren<QLabel*>()) {
            if (!l->text().isEmpty()) {
                seen.labels << l->text();
            }
        }
        if (auto* types = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            seen.filter = types->currentText();
        }
        if (!screenshot.isEmpty()) {
            QDir().mkpath(QStringLiteral(VIVEV_SCREENSHOT_DIR));
            files->grab().save(QStringLiteral(VIVEV_SCREENSHOT_DIR "/") + screenshot +
                               QStringLiteral(".png"));
        }
    });
    ui::QtPrompt prompt;
    device::FileRequest request;
    request.filter = device::LoadString(device::IDS_UI_ISO_FILTER);
    request.defaultExtension = ".iso";
    request.saveForm = true;
    EXPECT_FALSE(prompt.ChooseFile(request).has_value());

    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    return seen;
}

TEST(QtDialogsTest, FileDialogOfARussianInterfaceIsRussian) {
    const SeenFileDialog seen =
        LookAtIsoFileDialog(device::UiLanguage::Russian, QStringLiteral("file_dialog_ru"));
    ASSERT_FALSE(seen.buttons.isEmpty());
    const QStringList shown = seen.buttons + seen.labels + QStringList{seen.title};
    for (const QString& text : shown) {
        EXPECT_FALSE(kQtEnglish.contains(text)) << text.toStdString();
    }
    for (const QString& text : seen.buttons) {
        EXPECT_TRUE(HasCyrillic(text)) << text.toStdString();
    }
    EXPECT_TRUE(HasCyrillic(seen.title)) << seen.title.toStdString();
    // The filter keeps the program's own text.
    EXPECT_EQ(seen.filter, QStringLiteral("ISO файлы (*.iso)"));
}

TEST(QtDialogsTest, FileDialogOfAnEnglishInterfaceIsQtsOwnEnglish) {
    const SeenFileDialog seen = LookAtIsoFileDialog(device::UiLanguage::English);
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("&Save")) ||
                seen.buttons.contains(QStringLiteral("Save")))
        << seen.buttons.join(' ').toStdString();
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Cancel")) ||
                seen.buttons.contains(QStringLiteral("&Cancel")));
}

TEST(QtDialogsTest, StandardButtonsOfAMessageBoxAreRussian) {
    const auto translator = ui::InstallQtTranslations(device::UiLanguage::Russian);
    ASSERT_NE(translator, nullptr);
    QString cancel;
    WhenModalShows([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        cancel = box->button(QMessageBox::Cancel)->text();
    });
    ui::QtPrompt prompt;
    device::MessageRequest request;
    request.id = device::IDS_FORMAT_WARNING;
    request.text = device::LoadString(device::IDS_FORMAT_WARNING);
    request.buttons = device::MessageButtons::OkCancel;
    EXPECT_EQ(prompt.ShowMessage(request), device::MessageAnswer::Cancel);
    EXPECT_TRUE(HasCyrillic(cancel)) << cancel.toStdString();
}

}  // namespace
}  // namespace vivev::gui_testing
