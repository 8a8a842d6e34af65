/*
 * Shows the device layer's prompts with the system's own dialogs. ShowMessage maps a message
 * request onto MessageBoxW, and ChooseFile turns the request's filter text into a common-dialog
 * filter before running the open or save dialog. RequestAdminPin runs the PIN dialog from the
 * program's resources. That dialog receives the caller's PinDialogState through DialogBoxParamW,
 * keeps the pointer in DWLP_USER at WM_INITDIALOG and writes the PIN into it only on OK. Boxes
 * marked as owned by the main window use the window given to setMainWindow, and all others are
 * owned by the active window.
 */
#include "ui/win32/prompt.h"

#include <commdlg.h>

#include <array>

#include "device/string_table.h"
#include "platform/win32/win32_text.h"
#include "ui/logic/cd_logic.h"
#include "ui/win32/resource_ids.h"
#include "ui/win32/window_text.h"

namespace vivev::win32 {
namespace {

using platform::win32::Utf16;
using platform::win32::Utf8;
using platform::win32::Wide;

// The edit box is read into 260 characters, so at most 259 are taken.
constexpr std::size_t kPinBufferChars = smartcard::kPinInputMaxChars + 1;

// Lives on AskAdminPin's stack for the dialog's whole run; pin stays empty unless OK was pressed.
struct PinDialogState {
    std::optional<std::u16string> pin;
};

INT_PTR CALLBACK PinDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // The state pointer passed as DialogBoxParamW's last argument arrives here as lParam
            // and is kept for the WM_COMMAND branch.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            // Control 0 makes SetUiText set the dialog's own caption.
            SetUiText(dialog, 0, device::IDS_UI_PIN_CAPTION);
            SetUiText(dialog, IDC_PIN_PROMPT, device::IDS_UI_PIN_PROMPT);
            SetUiText(dialog, IDOK, device::IDS_UI_OK);
            SetUiText(dialog, IDCANCEL, device::IDS_UI_CANCEL);
            return TRUE;
        }
        case WM_COMMAND: {
            auto* state = reinterpret_cast<PinDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
            const int id = LOWORD(wParam);
            if (id == IDOK) {
                std::array<wchar_t, kPinBufferChars> buffer{};
                // GetDlgItemTextW copies at most the buffer size minus one characters and returns
                // how many it copied, so the view below never reaches past the copied text.
                const UINT got =
                    GetDlgItemTextW(dialog, IDC_PIN_EDIT, buffer.data(), static_cast<int>(buffer.size()));
                state->pin = Utf16(std::wstring_view(buffer.data(), got));
                // The stack copy and the edit control are both cleared before the dialog ends, so
                // the PIN remains only in the caller's state.
                SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
                SetDlgItemTextW(dialog, IDC_PIN_EDIT, L"");
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                SetDlgItemTextW(dialog, IDC_PIN_EDIT, L"");
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// Message box icon bits for the request's icon; None and any value outside the four cases add no
// icon.
UINT IconFlags(device::MessageIcon icon) {
    switch (icon) {
        case device::MessageIcon::None:
            return 0;
        case device::MessageIcon::Exclamation:
            return MB_ICONEXCLAMATION;
        case device::MessageIcon::Warning:
            return MB_ICONWARNING;
        case device::MessageIcon::Error:
            return MB_ICONERROR;
    }
    return 0;
}

}  // namespace

std::optional<std::u16string> AskAdminPin(HWND owner) {
    PinDialogState state;
    const INT_PTR result = DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_ENTER_PIN), owner,
                                           PinDialogProc, reinterpret_cast<LPARAM>(&state));
    // Cancel, Escape and the close box end with IDCANCEL, and a dialog that cannot be created
    // returns -1; each of these gives nothing.
    if (result != IDOK) {
        return std::nullopt;
    }
    return state.pin;
}

// Example: "ISO files (*.iso *.img)" gives the patterns "*.iso;*.img" and the list "ISO files
// (*.iso *.img)\0*.iso;*.img\0". With no parentheses, with "()" or with the last ')' before the
// last '(', the pattern stays "*.*".
std::wstring FileDialogFilter(const std::wstring& text) {
    std::wstring patterns = L"*.*";
    const std::size_t open = text.rfind(L'(');
    const std::size_t close = text.rfind(L')');
    if (open != std::wstring::npos && close != std::wstring::npos && close > open + 1) {
        patterns = text.substr(open + 1, close - open - 1);
        for (wchar_t& ch : patterns) {
            ch = ch == L' ' ? L';' : ch;
        }
    }
    std::wstring filter = text;
    filter.push_back(L'\0');
    filter += patterns;
    filter.push_back(L'\0');
    return filter;  // the terminating zero of the string ends the list
}

device::MessageAnswer Win32Prompt::ShowMessage(const device::MessageRequest& request) {
    HWND owner = request.ownedByMainWindow && mainWindow_ != nullptr ? mainWindow_ : GetActiveWindow();
    const UINT buttons = request.buttons == device::MessageButtons::OkCancel ? MB_OKCANCEL : MB_OK;
    const int answer = MessageBoxW(owner, Wide(request.text).c_str(), Wide(request.caption).c_str(),
                                   buttons | IconFlags(request.icon));
    // Any answer other than IDOK, including 0 from a box that failed to show, counts as Cancel.
    return answer == IDOK ? device::MessageAnswer::Ok : device::MessageAnswer::Cancel;
}

std::optional<std::string> Win32Prompt::ChooseFile(const device::FileRequest& request) {
    const std::wstring filter = FileDialogFilter(Wide(request.filter));
    std::wstring extension = Wide(request.defaultExtension);
    // lpstrDefExt takes the extension without its dot, so ".iso" becomes "iso"; an empty one sets
    // no default.
    if (!extension.empty() && extension.front() == L'.') {
        extension.erase(0, 1);
    }
    // Zeroed, so the dialog opens with no file name; 32768 wide characters leave room for long
    // paths.
    std::array<wchar_t, 32768> path{};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // No overwrite question: the save form is used to pick an image to read.
    dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    const BOOL chosen = request.saveForm ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (!chosen) {
        return std::nullopt;
    }
    return Utf8(path.data());
}

std::optional<std::u16string> Win32Prompt::RequestAdminPin() {
    return AskAdminPin(GetActiveWindow());
}

}  // namespace vivev::win32
