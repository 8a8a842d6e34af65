// vivev-gui.exe: the Tessora Vivev utility's window on Windows.

#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>

#include "device/language.h"
#include "device/phi_token.h"
#include "device/prompt.h"
#include "device/string_table.h"
#include "platform/win32/win32_host.h"
#include "smartcard/scard_token.h"
#include "ui/logic/phi_shell_device.h"
#include "ui/logic/reader_admin_check.h"
#include "ui/logic/shell_context.h"
#include "ui/win32/main_dialog.h"
#include "ui/win32/prompt.h"
#include "ui/win32/single_instance.h"
#include "ui/win32/window_text.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace vivev;
    // The language is set first, so that even the early exit below looks up the caption in the
    // chosen language.
    device::SetLanguage(device::PickLanguageFromEnvironment());
    device::SetApplicationTitle("vivev-gui");

    win32::SingleInstance instance;
    // Only the first instance goes on. A later one brings the running window forward when it finds
    // one, and exits with 0 either way.
    if (!instance.first()) {
        if (instance.alreadyRunning()) {
            win32::ActivateRunningInstance(win32::UiText(device::IDS_UI_MAIN_CAPTION));
        }
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    // The common controls are registered before any dialog that uses them is created.
    InitCommonControlsEx(&controls);

    win32::Win32Prompt prompt;
    // The prompt is cleared after the dialog's scope closes, so nothing calls into it once it is
    // destroyed.
    device::SetPrompt(&prompt);

    platform::win32::Win32Host machine;
    device::CPhiToken::StSetHost(machine.host());
    ui::CPhiShellDevice shellDevice;
    smartcard::CPcscReaderSource readers;
    ui::ReaderAdminCheck adminCheck(&readers);
    ui::StdImageFiles imageFiles;
    ui::ShellContext context{shellDevice, adminCheck, imageFiles, machine.host().fileSystem,
                             machine.host().system};
    {
        // The braces end the dialog, and with it the device session, before the prompt is cleared.
        win32::CCorvelVivevDlg dialog(context, [](int code) { ExitProcess(static_cast<UINT>(code)); });
        // Create gives null when the device session did not open; the message loop is then
        // skipped.
        if (dialog.Create() != nullptr) {
            prompt.setMainWindow(dialog.hwnd());
            dialog.RunLoop();
        }
    }
    device::SetPrompt(nullptr);
    return 0;
}
