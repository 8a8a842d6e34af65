// The native window on a simulated machine with a virtual token and its card, driven as a person
// would: tabs, buttons, the up-down control, the PIN dialog and the about box. Every message box
// goes through the scripted prompt layer and is checked by its string id.

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "device/language.h"
#include "device/messages.h"
#include "device/prompt.h"
#include "device/string_table.h"
#include "platform/win32/win32_text.h"
#include "tests/fixtures/ui/shell_fakes.h"
#include "tests/gui/win32/sim_session.h"
#include "ui/win32/main_dialog.h"
#include "ui/win32/prompt.h"
#include "ui/win32/resource_ids.h"
#include "ui/win32/single_instance.h"

namespace vivev::win32_testing {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::win32::Wide;

// Folder for the pictures, given by the build through the VIVEV_SCREENSHOT_DIR macro.
const std::filesystem::path kShots = VIVEV_SCREENSHOT_DIR;

// The one action to run on the next dialog of a caption shown by this thread, from inside its modal
// loop. A timer looks for it, as a person looks at the screen.
struct DialogWatch {
    // Compared exactly with the dialog's window text.
    std::wstring caption;
    std::function<void(HWND)> action;
    // Set once the dialog is found, just before the action runs, so the action runs at most once.
    bool seen = false;
};
// Only one watch works at a time: a new WatchScope replaces the one in effect.
DialogWatch* gWatch = nullptr;

// A visible dialog of this thread with the watched caption; other programs' windows do not count.
BOOL CALLBACK MatchDialog(HWND window, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (IsWindowVisible(window) && lstrcmpW(cls, L"#32770") == 0 &&
        win32::WindowText(window) == gWatch->caption) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// A thread timer callback, called from whatever message loop this thread runs, including the modal
// loop of a dialog opened by a blocking call; that is how the action reaches such a dialog. If no
// matching dialog is up yet, it waits for the next tick.
void CALLBACK LookForDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    // With no watch, or with one already served, the timer ends itself.
    if (gWatch == nullptr || gWatch->seen) {
        KillTimer(nullptr, timer);
        return;
    }
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MatchDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog == nullptr) {
        return;
    }
    // The timer is stopped and seen is set before the action, because PumpFor and the action
    // dispatch messages that could otherwise run this callback again.
    KillTimer(nullptr, timer);
    gWatch->seen = true;
    // Lets the dialog finish drawing before it is filled in or pictured.
    PumpFor(300);
    gWatch->action(dialog);
}

class WatchScope {
public:
    // The timer has no window, so the system picks its id; LookForDialog kills it by the id it is
    // called with. It polls every 50 ms.
    WatchScope(std::wstring caption, std::function<void(HWND)> action)
        : watch_{std::move(caption), std::move(action)} {
        gWatch = &watch_;
        SetTimer(nullptr, 0, 50, LookForDialog);
    }
    // Clearing gWatch makes a timer that is still running end itself on its next tick.
    ~WatchScope() { gWatch = nullptr; }
    bool seen() const { return watch_.seen; }

private:
    DialogWatch watch_;
};

// Texts that a person sees cut: a push button's caption or a one-line text wider than its control.
BOOL CALLBACK CollectCut(HWND control, LPARAM out) {
    if (!IsWindowVisible(control) || win32::WindowText(control).empty()) {
        return TRUE;
    }
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    // Button styles up to BS_DEFPUSHBUTTON are the plain and default push buttons, so check boxes
    // and the like are left out.
    const bool pushButton = lstrcmpiW(cls, L"Button") == 0 && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
    RECT r{};
    GetClientRect(control, &r);
    TEXTMETRICW metrics{};
    HDC dc = GetDC(control);
    // The control's own font is selected so that the metrics match what is drawn.
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &metrics);
    ReleaseDC(control, dc);
    // Static controls of the left, centre or right text types count as one-line texts when they
    // are lower than two lines of that font.
    const bool oneLineText = lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT &&
                             r.bottom < 2 * metrics.tmHeight;
    // A text counts as cut when the width it needs is larger than the client width.
    if ((pushButton || oneLineText) && win32::TextWidthNeeded(control) > r.right) {
        reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(win32::WindowText(control));
    }
    return TRUE;
}

std::vector<std::wstring> CutTexts(HWND dialog) {
    std::vector<std::wstring> cut;
    EnumChildWindows(dialog, CollectCut, reinterpret_cast<LPARAM>(&cut));
    return cut;
}

void Click(HWND button) {
    // BM_CLICK is handled before SendMessageW returns, so a click that opens a modal dialog blocks
    // here until that dialog closes. The dialog watches answer such dialogs from inside.
    SendMessageW(button, BM_CLICK, 0, 0);
}

std::wstring Text(std::uint32_t id) {
    // The text of a string id, in the language in effect at the call.
    return win32::UiText(id);
}

class WindowTest : public ::testing::Test {
protected:
    // scope_ is built from prompt_ before session_, so prompts go to the script. The session's
    // named objects carry this process's id to keep them apart from other runs.
    WindowTest() : scope_(prompt_), session_("guitest" + std::to_string(GetCurrentProcessId())) {
        device::SetApplicationTitle("vivev-gui");
        INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
        InitCommonControlsEx(&controls);
    }
    // Destroys the window before any member, including the session and the prompt scope it uses.
    ~WindowTest() override { dialog_.reset(); }

    void Open() {
        dialog_ = std::make_unique<win32::CCorvelVivevDlg>(session_.context(),
                                                           [this](int code) { exitCodes_.push_back(code); });
        // A failed create ends only Open, because a fatal assertion in a helper returns from the
        // helper alone.
        ASSERT_NE(dialog_->Create(), nullptr) << "no window: is there a display (DISPLAY, Xvfb)?";
        // Lets the new window process its first messages and draw.
        PumpFor(200);
    }

    win32::CCorvelVivevDlg& dlg() { return *dialog_; }

    std::vector<std::wstring> TabTitles() {
        HWND tabs = dlg().item(IDC_TABS);
        std::vector<std::wstring> titles;
        for (int i = 0; i < TabCtrl_GetItemCount(tabs); ++i) {
            wchar_t buffer[64] = {};
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = buffer;
            // Titles longer than 63 characters are cut by the buffer.
            item.cchTextMax = 64;
            TabCtrl_GetItem(tabs, i, &item);
            titles.emplace_back(buffer);
        }
        return titles;
    }

    // A click on tab `index`: the control's selection and its change notice.
    void ClickTab(int index) {
        HWND tabs = dlg().item(IDC_TABS);
        // Setting the selection from code sends no change notice, so the notice a click would send
        // is delivered to the dialog directly.
        TabCtrl_SetCurSel(tabs, index);
        NMHDR change{tabs, IDC_TABS, static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(dlg().hwnd(), WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&change));
        PumpFor(100);
    }

    void Shot(const std::string& name, HWND window = nullptr) {
        PumpFor(300);
        // A failed picture is only a non-fatal failure.
        EXPECT_TRUE(SaveWindowPicture(window != nullptr ? window : dlg().hwnd(), kShots / (name + ".png")));
    }

    // The real PIN dialog answers PIN requests: `pin` is typed and OK pressed.
    void AnswerPinDialogWith(std::wstring pin, std::string shot = {}) {
        // The hook runs when the window asks for the administrator PIN. pin and shot are captured
        // by value because the hook runs after this call has returned.
        prompt_.pinHook = [this, pin, shot]() -> std::optional<std::u16string> {
            ++pinDialogs_;
            // The watch lives while AskAdminPin runs its modal loop, so the timer finds the PIN
            // dialog, types the PIN, takes the picture if one was named and presses OK.
            // AskAdminPin then returns what was typed.
            WatchScope watch(Text(device::IDS_UI_PIN_CAPTION), [this, pin, shot](HWND d) {
                SetDlgItemTextW(d, IDC_PIN_EDIT, pin.c_str());
                if (!shot.empty()) {
                    Shot(shot, d);
                }
                Click(GetDlgItem(d, IDOK));
            });
            return win32::AskAdminPin(dlg().hwnd());
        };
    }

    std::filesystem::path WriteImage(std::size_t bytes) {
        wchar_t dir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        const std::filesystem::path path =
            std::filesystem::path(dir) / ("vivev-image-" + std::to_string(GetCurrentProcessId()) + ".iso");
        image_.resize(bytes);
        // The seed is fixed, so the bytes are the same on every run; image_ keeps them for
        // comparing with what reaches the CD-ROM unit.
        std::mt19937 random(7);
        for (auto& b : image_) {
            b = static_cast<std::uint8_t>(random());
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
        // Kept so that the test can delete the file.
        imagePath_ = path;
        return path;
    }

    ui::testing::ScriptedPrompt prompt_;
    ui::testing::PromptScope scope_;
    SimSession session_;
    std::vector<int> exitCodes_;
    // Counts the PIN dialogs over the whole test; it is never reset.
    int pinDialogs_ = 0;
    std::vector<std::uint8_t> image_;
    std::filesystem::path imagePath_;
    std::unique_ptr<win32::CCorvelVivevDlg> dialog_;
};

TEST_F(WindowTest, WithoutATokenOnlyTheNoDeviceTextShows) {
    Open();
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_TRUE(prompt_.ids().empty());
    HWND noDevice = dlg().item(IDC_NO_DEVICE);
    EXPECT_TRUE(IsWindowVisible(noDevice));
    EXPECT_EQ(win32::WindowText(noDevice), L"Не найдены подключенные устройства");
    // With no token the tab control and all three pages are hidden, and only the no-device text
    // shows.
    EXPECT_FALSE(IsWindowVisible(dlg().item(IDC_TABS)));
    for (HWND page : {dlg().general().hwnd(), dlg().cd().hwnd(), dlg().vivev().hwnd()}) {
        EXPECT_FALSE(IsWindowVisible(page));
    }
    EXPECT_EQ(SendMessageW(dlg().item(IDC_DEVICE_COMBO), CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(win32::WindowText(dlg().hwnd()), L"Утилита Tessora Vivev");
    Shot("win32-no-token");
}

TEST_F(WindowTest, EachTabOfOneTokenShowsItsPage) {
    session_.AddToken();
    Open();
    ASSERT_TRUE(prompt_.ids().empty()) << ::testing::PrintToString(prompt_.ids());
    const auto& letters = dlg().devices().at(0).letters;
    const std::wstring cd(1, static_cast<wchar_t>(letters.cd));
    const std::wstring flash(1, static_cast<wchar_t>(letters.flash));
    EXPECT_EQ(TabTitles(),
              (std::vector<std::wstring>{L"Устройство", L"CD (" + cd + L":)", L"Vivev (" + flash + L":)"}));
    wchar_t line[128] = {};
    SendMessageW(dlg().item(IDC_DEVICE_COMBO), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(line));
    // The combo line lists the CD letter first, then the flash letter, each with its kind of
    // drive.
    EXPECT_EQ(std::wstring(line), L"TessoraVivev( " + cd + L" - CD-диск, " + flash + L" - Съемный диск )");

    // Device page: seven rows, the serial first.
    HWND info = dlg().general().item(IDC_GENERAL_LIST);
    EXPECT_TRUE(IsWindowVisible(dlg().general().hwnd()));
    ASSERT_EQ(ListView_GetItemCount(info), 7);
    EXPECT_EQ(win32::ReportCell(info, 0, 0), L"Серийный номер");
    EXPECT_EQ(win32::ReportCell(info, 0, 1), L"TV0000000042");
    EXPECT_EQ(win32::ReportCell(info, 2, 1), L"8");
    EXPECT_EQ(win32::ReportCell(info, 6, 0), L"VID_PID");
    Shot("win32-tab0-device");

    // CD-ROM page.
    ClickTab(dlg().cdTabIndex());
    // A tab change hides the previous page and shows the new one.
    EXPECT_FALSE(IsWindowVisible(dlg().general().hwnd()));
    EXPECT_TRUE(IsWindowVisible(dlg().cd().hwnd()));
    HWND cdList = dlg().cd().item(IDC_CD_LIST);
    ASSERT_EQ(ListView_GetItemCount(cdList), 2);
    EXPECT_EQ(win32::ReportCell(cdList, 0, 0), L"Размер CD (в Mб)");
    EXPECT_EQ(win32::ReportCell(cdList, 0, 1), L"8");
    EXPECT_EQ(win32::ReportCell(cdList, 1, 0), L"Свободно Мб");
    EXPECT_EQ(win32::WindowText(dlg().cd().item(IDC_CD_SIZE_EDIT)), L"128");
    Shot("win32-tab1-cd");

    // Flash page.
    ClickTab(dlg().flashTabIndex());
    EXPECT_FALSE(IsWindowVisible(dlg().cd().hwnd()));
    EXPECT_TRUE(IsWindowVisible(dlg().vivev().hwnd()));
    HWND flashList = dlg().vivev().item(IDC_VIVEV_LIST);
    ASSERT_EQ(ListView_GetItemCount(flashList), 2);
    EXPECT_EQ(win32::ReportCell(flashList, 0, 0), L"Размер Vivev (в Мб)");
    EXPECT_FALSE(win32::ReportCell(flashList, 0, 1).empty());
    // The free-space control is not shown on the flash page after opening.
    EXPECT_FALSE(IsWindowVisible(dlg().vivev().item(IDC_COMPUTE_FREE)));
    Shot("win32-tab2-vivev");

    // A refresh starts again on the device page.
    Click(dlg().item(IDOK));
    EXPECT_EQ(TabCtrl_GetCurSel(dlg().item(IDC_TABS)), 0);
    EXPECT_TRUE(IsWindowVisible(dlg().general().hwnd()));
    EXPECT_TRUE(prompt_.ids().empty()) << ::testing::PrintToString(prompt_.ids());
}

// Runs each test once per language. The language is switched in the constructor, before Open
// builds the window, and the earlier language is restored in the destructor.
class WindowTextsTest : public WindowTest, public ::testing::WithParamInterface<device::UiLanguage> {
protected:
    WindowTextsTest() : previous_(device::CurrentLanguage()) { device::SetLanguage(GetParam()); }
    ~WindowTextsTest() override { device::SetLanguage(previous_); }

private:
    device::UiLanguage previous_;
};

TEST_P(WindowTextsTest, NoTextIsCutOnAnyPageOrDialog) {
    session_.AddToken();
    Open();
    ASSERT_TRUE(prompt_.ids().empty()) << ::testing::PrintToString(prompt_.ids());
    // The three tabs are the device, CD-ROM and flash pages, in that order.
    for (int tab = 0; tab < 3; ++tab) {
        ClickTab(tab);
        EXPECT_EQ(CutTexts(dlg().hwnd()), std::vector<std::wstring>{}) << "tab " << tab;
    }
    std::vector<std::wstring> cutInDialogs;
    // Captures by reference, so the cut texts found in the PIN dialog land in cutInDialogs; Cancel
    // then closes the dialog.
    prompt_.pinHook = [&]() -> std::optional<std::u16string> {
        WatchScope watch(Text(device::IDS_UI_PIN_CAPTION), [&](HWND d) {
            cutInDialogs = CutTexts(d);
            Click(GetDlgItem(d, IDCANCEL));
        });
        return win32::AskAdminPin(dlg().hwnd());
    };
    // The resize button asks for the PIN, which opens the watched dialog.
    Click(dlg().cd().item(IDC_RESIZE_CD));
    EXPECT_EQ(cutInDialogs, std::vector<std::wstring>{});
    {
        // The about box is watched in its own block, so the watch has ended before the checks.
        WatchScope watch(Text(device::IDS_UI_ABOUT_CAPTION), [&](HWND about) {
            cutInDialogs = CutTexts(about);
            Click(GetDlgItem(about, IDOK));
        });
        dlg().ShowAbout();
    }
    EXPECT_EQ(cutInDialogs, std::vector<std::wstring>{});
    // A cancelled PIN dialog ends the operation silently.
    EXPECT_TRUE(prompt_.ids().empty()) << ::testing::PrintToString(prompt_.ids());
}

// The third argument names each instance Russian or English in the test names.
INSTANTIATE_TEST_SUITE_P(Languages, WindowTextsTest,
                         ::testing::Values(device::UiLanguage::Russian, device::UiLanguage::English),
                         [](const auto& language) {
                             return language.param == device::UiLanguage::Russian ? std::string("Russian")
                                                                                  : std::string("English");
                         });

TEST_F(WindowTest, TheSystemMenuOpensTheAboutBox) {
    session_.AddToken();
    Open();
    std::wstring version;
    std::wstring caption;
    {
        WatchScope watch(Text(device::IDS_UI_ABOUT_CAPTION), [&](HWND about) {
            caption = win32::WindowText(about);
            version = win32::WindowText(GetDlgItem(about, IDC_ABOUT_VERSION));
            Shot("win32-about", about);
            Click(GetDlgItem(about, IDOK));
        });
        // The about box is modal, so SendMessageW returns only after the watch's action has
        // pressed OK; seen is checked before the watch ends.
        SendMessageW(dlg().hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        EXPECT_TRUE(watch.seen());
    }
    EXPECT_EQ(caption, L"О программе Tessora Vivev...");
    EXPECT_EQ(version, L"Tessora Vivev Версия 1.0.0.10");
    // The item is on the system menu.
    wchar_t item[128] = {};
    GetMenuStringW(GetSystemMenu(dlg().hwnd(), FALSE), IDM_ABOUTBOX, item, 128, MF_BYCOMMAND);
    // The menu text carries the & that marks the access key.
    EXPECT_EQ(std::wstring(item), L"&О программе Tessora Vivev...");
}

TEST_F(WindowTest, FormatWithOkWritesTheLabelTheVolumeThenShows) {
    session_.AddToken();
    Open();
    ClickTab(dlg().flashTabIndex());
    SetDlgItemTextW(dlg().vivev().hwnd(), IDC_LABEL_EDIT, L"ДАННЫЕ");
    Click(dlg().vivev().item(IDC_FORMAT));
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    const std::string flash(1, dlg().devices().at(0).letters.flash);
    EXPECT_EQ(prompt_.messages.at(0).caption, "Форматировать ДАННЫЕ (" + flash + ":)");
    EXPECT_EQ(win32::WindowText(dlg().vivev().item(IDC_LABEL_EDIT)), L"ДАННЫЕ");
    HWND flashList = dlg().vivev().item(IDC_VIVEV_LIST);
    // After the format, the second row of the flash list is filled in.
    EXPECT_FALSE(win32::ReportCell(flashList, 1, 1).empty());
    // Read back through the machine: the volume carries the label.
    std::u16string label;
    // The label is read through the simulated file system, not through the window.
    session_.host().host().fileSystem.volumeLabel(
        std::u16string{static_cast<char16_t>(flash[0]), u':', u'\\'}, label);
    EXPECT_EQ(label, u"ДАННЫЕ");
}

TEST_F(WindowTest, FormatCancelledInTheWarningChangesNothing) {
    session_.AddToken();
    Open();
    ClickTab(dlg().flashTabIndex());
    // The token's command count shows whether the window sent anything to it.
    const std::uint64_t before = session_.token(0).commandCount();
    prompt_.answers.push_back(device::MessageAnswer::Cancel);
    Click(dlg().vivev().item(IDC_FORMAT));
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    // An unchanged count proves that a Cancel in the warning sends no command to the token.
    EXPECT_EQ(session_.token(0).commandCount(), before);
}

TEST_F(WindowTest, AnImageIsWrittenWithTheRightPinAndRefusedWithAWrongOne) {
    session_.AddToken();
    Open();
    ClickTab(dlg().cdTabIndex());
    // 3 * 65536 + 70000 = 266608 bytes, which fill 131 CD blocks, the last of them holding 368
    // bytes.
    prompt_.file = WriteImage(3 * 65536 + 70000).string();
    // One block of the blank CD unit, compared after the refused write.
    const std::vector<std::uint8_t> blankHead = session_.ReadCd(0, 1);

    // A wrong PIN: refused, nothing written, one try spent.
    AnswerPinDialogWith(L"00000000");
    Click(dlg().cd().item(IDC_LOAD_ISO));
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_PIN_WRONG});
    EXPECT_EQ(pinDialogs_, 1);
    // The PIN is asked before the file dialog, so a refused PIN leaves no file request.
    EXPECT_TRUE(prompt_.fileRequests.empty());
    EXPECT_EQ(session_.ReadCd(0, 1), blankHead);

    // The right PIN: the file dialog, the write with its progress, then 206.
    prompt_.messages.clear();
    AnswerPinDialogWith(L"87654321", "win32-pin-dialog");
    Click(dlg().cd().item(IDC_LOAD_ISO));
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_SUCCESS});
    ASSERT_EQ(prompt_.fileRequests.size(), 1u);
    EXPECT_TRUE(prompt_.fileRequests[0].saveForm);
    EXPECT_EQ(prompt_.fileRequests[0].defaultExtension, ".iso");
    // Rounded up to whole blocks: 131 for this image.
    const std::size_t blocks = (image_.size() + 2047) / 2048;
    std::vector<std::uint8_t> written = session_.ReadCd(0, static_cast<std::uint16_t>(blocks));
    ASSERT_EQ(written.size(), blocks * 2048);
    EXPECT_TRUE(std::equal(image_.begin(), image_.end(), written.begin()));
    // The rest of the last block, past the end of the image, reads as zeros.
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(image_.size()), written.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // The progress window is gone and the main window takes input again.
    EXPECT_TRUE(IsWindowEnabled(dlg().hwnd()));
    // The progress window carries the program caption, and none may remain open.
    EXPECT_EQ(FindWindowW(L"#32770", Text(device::IDS_CAPTION).c_str()), nullptr);
    // Reached only if the fatal assertions above passed.
    std::filesystem::remove(imagePath_);
}

TEST_F(WindowTest, TheUpDownStepsTheSizeAndTheCdIsResized) {
    session_.AddToken();
    Open();
    ClickTab(dlg().cdTabIndex());
    HWND spin = dlg().cd().item(IDC_CD_SIZE_SPIN);
    RECT r{};
    GetClientRect(spin, &r);
    // A click on the upper arrow, then on the lower one twice: never below 128.
    const auto clickAt = [spin](int y) {
        SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, y));
        SendMessageW(spin, WM_LBUTTONUP, 0, MAKELPARAM(2, y));
    };
    clickAt(r.bottom / 4);
    // One step up from 128 gives 256.
    EXPECT_EQ(dlg().cd().newSize(), 256);
    EXPECT_EQ(win32::WindowText(dlg().cd().item(IDC_CD_SIZE_EDIT)), L"256");
    clickAt(r.bottom * 3 / 4);
    clickAt(r.bottom * 3 / 4);
    // Two steps down from 256 stop at 128.
    EXPECT_EQ(dlg().cd().newSize(), 128);
    clickAt(r.bottom / 4);
    ASSERT_EQ(dlg().cd().newSize(), 256);

    AnswerPinDialogWith(L"87654321");
    Click(dlg().cd().item(IDC_RESIZE_CD));
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_SUCCESS_REPLUG});
    // The new size takes effect when the token is attached again.
    session_.token(0).replug();
    std::uint64_t cdSectors = 0;
    for (const auto& unit : session_.token(0).units()) {
        cdSectors = unit.kind == sim::UnitKind::CdRom ? unit.sectors : cdSectors;
    }
    // 256 * 2048 = 524288 sectors after the replug.
    EXPECT_EQ(cdSectors, 256u * SimSession::kMiB);
}

TEST_F(WindowTest, MessageBoxesAreTheSystemsOwnWithTheTablesTexts) {
    // For this test only, the real Win32Prompt replaces the scripted one, so a system message box
    // is shown.
    win32::Win32Prompt real;
    ui::testing::PromptScope scope(real);
    std::wstring caption;
    std::wstring text;
    {
        WatchScope watch(Text(device::IDS_CAPTION), [&](HWND box) {
            caption = win32::WindowText(box);
            text = win32::WindowText(GetDlgItem(box, 0xFFFF));
            Shot("win32-message-box", box);
            Click(GetDlgItem(box, IDOK));
        });
        // Blocks in the message box until the watch presses OK.
        device::ShowErrorMessage(device::IDS_PIN_WRONG);
        EXPECT_TRUE(watch.seen());
    }
    EXPECT_EQ(caption, Text(device::IDS_CAPTION));
    EXPECT_EQ(text, L"Введен неверный PIN-код");
}

// The program itself, as Wine sees the build folder.
std::wstring ProgramPath() {
    // Wine's Z: drive is the root of the host file system, so the build path becomes a Windows
    // path.
    std::wstring path = L"Z:" + Wide(VIVEV_GUI_EXE);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

PROCESS_INFORMATION Start(const std::wstring& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so a modifiable buffer is passed rather than
    // a literal.
    std::wstring commandLine = L"\"" + program + L"\"";
    // A failed start is only a non-fatal failure; the returned structure is then all zeros.
    EXPECT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    return process;
}

HWND WaitForWindow(const std::wstring& title, DWORD processId) {
    // Up to 300 tries 100 ms apart, 30 seconds in all. A window with the same title owned by
    // another process is not taken.
    for (int i = 0; i < 300; ++i) {
        HWND window = FindWindowW(nullptr, title.c_str());
        DWORD owner = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &owner) != 0 && owner == processId) {
            return window;
        }
        Sleep(100);
    }
    return nullptr;
}

TEST(SingleInstanceTest, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    const std::wstring title = Text(device::IDS_UI_MAIN_CAPTION);
    const PROCESS_INFORMATION first = Start(ProgramPath());
    HWND window = WaitForWindow(title, first.dwProcessId);
    if (window == nullptr) {
        TerminateProcess(first.hProcess, 1);
        FAIL() << "the first instance shows no window";
    }
    // The named mutex can be opened only while some handle to it is open.
    HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, win32::kInstanceMutexName);
    EXPECT_NE(held, nullptr) << "the first instance holds no mutex";
    if (held != nullptr) {
        CloseHandle(held);
    }

    // The first window is minimised when the second start comes: the hand-over restores it.
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // Waits up to a second for the minimise to take effect.
    for (int i = 0; i < 50 && !IsIconic(window); ++i) {
        Sleep(20);
    }
    EXPECT_TRUE(IsIconic(window));

    const PROCESS_INFORMATION second = Start(ProgramPath());
    // The second start must end within 30 seconds with code 0, after restoring the first window.
    EXPECT_EQ(WaitForSingleObject(second.hProcess, 30000), WAIT_OBJECT_0)
        << "the second instance did not end";
    DWORD code = 1;
    GetExitCodeProcess(second.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(IsIconic(window)) << "the first window was not brought forward";
    // The first one still runs, with its one window.
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // "Закрыть" ends it.
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    // The close must end the first process within 30 seconds.
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 30000), WAIT_OBJECT_0);
    TerminateProcess(first.hProcess, 1);  // only if it is still there: no program outlives the test
    // The thread and process handles of both starts are closed.
    for (const PROCESS_INFORMATION& p : {first, second}) {
        CloseHandle(p.hThread);
        CloseHandle(p.hProcess);
    }
}

TEST(FileDialogFilterTest, TakesThePatternsFromTheText) {
    // The expected strings contain null characters, so their lengths are given; a plain literal
    // would stop at the first null. "ISO файлы (*.iso)" is 17 characters, plus a null, "*.iso" and
    // a null: 24.
    EXPECT_EQ(win32::FileDialogFilter(L"ISO файлы (*.iso)"), std::wstring(L"ISO файлы (*.iso)\0*.iso\0", 24));
    // Patterns separated by spaces in the text are joined with semicolons in the filter.
    EXPECT_EQ(win32::FileDialogFilter(L"Образы (*.iso *.img)"),
              std::wstring(L"Образы (*.iso *.img)\0*.iso;*.img\0", 33));
    // A text with no pattern in parentheses gets "*.*".
    EXPECT_EQ(win32::FileDialogFilter(L"Все"), std::wstring(L"Все\0*.*\0", 8));
}

}  // namespace
}  // namespace vivev::win32_testing
