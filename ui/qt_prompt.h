#pragma once
// The prompt layer shown with real dialogs: message boxes, the ISO file dialog and the PIN dialog.

#include <QPointer>
#include <QWidget>

#include "device/prompt.h"

namespace vivev::ui {

class QtPrompt final : public device::IPrompt {
public:
    device::MessageAnswer ShowMessage(const device::MessageRequest& request) override;
    std::optional<std::string> ChooseFile(const device::FileRequest& request) override;
    std::optional<std::u16string> RequestAdminPin() override;

    // The window that owns the boxes marked as owned by the main window.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

private:
    QPointer<QWidget> mainWindow_;
};

}  // namespace vivev::ui
