// vivev-gui-sim.exe: the window program on a simulated machine in this process, with virtual tokens
// and their cards. For trying the window under Wine and for pictures of it:
//   vivev-gui-sim.exe [--tokens N] [--screenshots DIR]
// With --screenshots it saves a picture of each tab into DIR, prints the paths and ends.

#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/language.h"
#include "device/prompt.h"
#include "tests/gui/win32/sim_session.h"
#include "ui/win32/main_dialog.h"
#include "ui/win32/prompt.h"
#include "ui/win32/resource_ids.h"

int main(int argc, char** argv) {
    using namespace vivev;
    int tokens = 1;
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tokens") == 0 && i + 1 < argc) {
            tokens = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else {
            std::fprintf(stderr, "usage: vivev-gui-sim [--tokens N] [--screenshots DIR]\n");
            return 2;
        }
    }
    device::SetLanguage(device::PickLanguageFromEnvironment());
    device::SetApplicationTitle("vivev-gui");
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);

    win32_testing::SimSession session("sim" + std::to_string(GetCurrentProcessId()));
    for (int i = 0; i < tokens; ++i) {
        session.AddToken("TV00000000" + std::to_string(42 + i));
    }
    win32::Win32Prompt prompt;
    device::SetPrompt(&prompt);
    int status = 0;
    {
        win32::CCorvelVivevDlg dialog(session.context(),
                                      [](int code) { ExitProcess(static_cast<UINT>(code)); });
        if (dialog.Create() != nullptr) {
            prompt.setMainWindow(dialog.hwnd());
            if (shots.empty()) {
                dialog.RunLoop();
            } else {
                HWND tabs = dialog.item(IDC_TABS);
                const int count = std::max(1, TabCtrl_GetItemCount(tabs));
                for (int i = 0; i < count; ++i) {
                    dialog.SelectTab(i);
                    win32_testing::PumpFor(400);
                    const std::string path = shots + "/win32-tab" + std::to_string(i) + ".png";
                    if (!win32_testing::SaveWindowPicture(dialog.hwnd(), path)) {
                        status = 1;
                    }
                    std::printf("%s\n", path.c_str());
                }
            }
        }
    }
    device::SetPrompt(nullptr);
    return status;
}
