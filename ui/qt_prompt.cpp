/*
 * Carries out the prompt layer's three requests with modal Qt dialogs: message boxes, the file
 * dialog for an ISO path and the PIN dialog. Each call builds its dialog on the stack, runs it
 * with exec() on the caller's thread and turns the result into the prompt layer's types, so a
 * cancelled or closed dialog becomes Cancel or nothing. A box goes over the window set through
 * setMainWindow when the request asks for it, otherwise over whichever window is active.
 */
#include "ui/qt_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "ui/enter_pin.h"

namespace vivev::ui {
namespace {

// Exclamation and Warning share one Qt icon; the return after the switch covers any value outside
// the listed enumerators.
QMessageBox::Icon IconOf(device::MessageIcon icon) {
    switch (icon) {
        case device::MessageIcon::None:
            return QMessageBox::NoIcon;
        case device::MessageIcon::Exclamation:
        case device::MessageIcon::Warning:
            return QMessageBox::Warning;
        case device::MessageIcon::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

device::MessageAnswer QtPrompt::ShowMessage(const device::MessageRequest& request) {
    // mainWindow_ is a QPointer, so a main window never set or already destroyed gives null and
    // the box opens without an owner.
    QWidget* owner = request.ownedByMainWindow ? mainWindow_.data() : QApplication::activeWindow();
    const auto buttons = request.buttons == device::MessageButtons::OkCancel
                             ? QMessageBox::Ok | QMessageBox::Cancel
                             : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox box(IconOf(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), buttons, owner);
    // The name carries the message id, so id 281 gives "message_281".
    box.setObjectName(QStringLiteral("message_%1").arg(request.id));
    box.setDefaultButton(QMessageBox::Ok);
    // Any answer but Ok, including closing the box with Escape, counts as Cancel.
    return box.exec() == QMessageBox::Ok ? device::MessageAnswer::Ok : device::MessageAnswer::Cancel;
}

std::optional<std::string> QtPrompt::ChooseFile(const device::FileRequest& request) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(request.saveForm ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setNameFilter(QString::fromStdString(request.filter));
    QString suffix = QString::fromStdString(request.defaultExtension);
    // The leading dot is dropped, so ".iso" is set as "iso".
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    dialog.setDefaultSuffix(suffix);
    // The save form must not ask whether to replace the image the user wants to read.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Only the first selected path is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::u16string> QtPrompt::RequestAdminPin() {
    CEnterPIN dialog(QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.pin();
}

}  // namespace vivev::ui
