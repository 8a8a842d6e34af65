#pragma once
// The prompt layer shown with the system's own dialogs: MessageBoxW, the common file dialog and the
// PIN dialog (template 146).

#include <windows.h>

#include <optional>
#include <string>

#include "device/prompt.h"

namespace vivev::win32 {

// The PIN dialog: the PIN as typed (at most 259 characters), or nothing for Cancel, Escape or the
// close box. The dialog's own copy is wiped before it returns.
std::optional<std::u16string> AskAdminPin(HWND owner);

// The file filter of the common dialog from a filter text such as "ISO файлы (*.iso)": the text,
// then the patterns in its last parentheses, each part ended by a zero.
std::wstring FileDialogFilter(const std::wstring& text);

class Win32Prompt final : public device::IPrompt {
public:
    device::MessageAnswer ShowMessage(const device::MessageRequest& request) override;
    std::optional<std::string> ChooseFile(const device::FileRequest& request) override;
    std::optional<std::u16string> RequestAdminPin() override;

    // The window that owns the boxes marked as owned by the main window.
    void setMainWindow(HWND window) { mainWindow_ = window; }

private:
    HWND mainWindow_ = nullptr;
};

}  // namespace vivev::win32
