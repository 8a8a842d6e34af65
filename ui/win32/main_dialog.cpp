/*
 * Implements the Win32 main window and its three modeless tab pages, all built from dialog
 * templates in the resource module. The main window opens the device session when it is
 * constructed and lists the connected tokens in a combo. For the selected token it plans the tabs
 * and shows the general, CD or flash page that matches the current tab. Each page is a ChildDialog
 * whose static procedure finds its object through DWLP_USER and passes commands and notifications
 * to virtual handlers. Pages act through the shared shell operations in ShellContext and set a
 * shared WaitCursor around long work; an ISO write also shows a progress window.
 */
#include "ui/win32/main_dialog.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <chrono>

#include "device/messages.h"
#include "device/phi_exception.h"
#include "device/string_table.h"
#include "platform/win32/win32_text.h"
#include "ui/logic/cd_logic.h"
#include "ui/logic/label_encoding.h"
#include "ui/logic/shell_operations.h"
#include "ui/win32/resource_ids.h"

namespace vivev::win32 {
namespace {

using platform::win32::Utf16;
using platform::win32::Wide;

ui::BusyHook BusyOf(WaitCursor& wait) {
    // The lambda keeps a reference to `wait`, so the WaitCursor must outlive every call of the
    // returned hook.
    return [&wait](bool busy) { wait.Set(busy); };
}

// The progress display of an ISO write: a small window over the disabled main window, redrawn a few
// times a second between chunks, with the wait cursor for as long as it is shown.
class ProgressWindow final : public ui::IIsoProgress {
public:
    ProgressWindow(HWND owner, WaitCursor& wait) : owner_(owner), wait_(wait) {}
    ~ProgressWindow() override { End(); }

    void Begin(std::uint64_t totalBytes) override {
        // The wait cursor and busy_ are set even when the window cannot be created, so End still
        // releases the cursor.
        wait_.Set(true);
        busy_ = true;
        window_ =
            CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_ISO_PROGRESS), owner_, DefaultProc, 0);
        if (window_ != nullptr) {
            SetUiText(window_, 0, device::IDS_CAPTION);
            SendDlgItemMessageW(window_, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
            // The owner is disabled only when the progress window exists, and End enables it again
            // under the same condition.
            EnableWindow(owner_, FALSE);
            ShowWindow(window_, SW_SHOW);
        }
        start_ = std::chrono::steady_clock::now();
        // Each write restarts its own clock and pace. Advance(0, total) then offers the starting
        // state to the pace check.
        pace_ = ui::ProgressPace();
        Advance(0, totalBytes);
    }

    void Advance(std::uint64_t doneBytes, std::uint64_t totalBytes) override {
        // Without a window there is nothing to draw, so the call is ignored.
        if (window_ == nullptr) {
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // ProgressPace decides whether this call is due for a redraw; a skipped call costs only a
        // clock read.
        if (!pace_.Due(seconds, doneBytes, totalBytes)) {
            return;
        }
        const std::wstring text = UiText(device::IDS_UI_ISO_PROGRESS) + L"\n" +
                                  Wide(ui::IsoProgressText(doneBytes, totalBytes, seconds));
        SetDlgItemTextW(window_, IDC_PROGRESS_TEXT, text.c_str());
        // Begin set the bar's range to 0 through 100, so the percent becomes its position
        // directly.
        SendDlgItemMessageW(window_, IDC_PROGRESS_BAR, PBM_SETPOS,
                            static_cast<WPARAM>(ui::IsoProgressPercent(doneBytes, totalBytes)), 0);
        PumpPaint();
    }

    void End() override {
        if (window_ != nullptr) {
            // The owner first, so that the focus goes back to it and not to another program.
            EnableWindow(owner_, TRUE);
            DestroyWindow(window_);
            window_ = nullptr;
        }
        // busy_ lets End run twice, once explicitly and once from the destructor, while the cursor
        // is released only once.
        if (busy_) {
            busy_ = false;
            wait_.Set(false);
        }
    }

private:
    static INT_PTR CALLBACK DefaultProc(HWND, UINT message, WPARAM, LPARAM) {
        // The window needs no handling beyond accepting WM_INITDIALOG, so that the dialog manager
        // sets the default focus.
        return message == WM_INITDIALOG ? TRUE : FALSE;
    }

    // Lets the windows redraw; what the user types or clicks meanwhile is dropped, as the window is
    // busy.
    static void PumpPaint() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit request is posted again, so the main loop's GetMessageW still receives it
            // after this pump returns.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            // Keyboard and mouse messages are recognised by their message ranges and removed
            // without being dispatched.
            const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                               (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
            if (!input) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    HWND owner_;
    WaitCursor& wait_;
    HWND window_ = nullptr;
    bool busy_ = false;
    std::chrono::steady_clock::time_point start_;
    ui::ProgressPace pace_;
};

std::u16string LabelOf(HWND edit) {
    // Reads the edit box text and converts it to UTF-16 for the format call.
    return Utf16(WindowText(edit));
}

}  // namespace

// --- ChildDialog -------------------------------------------------------------------------------

ChildDialog::~ChildDialog() {
    // DWLP_USER is cleared first, so messages sent during destruction find no object and Proc
    // returns FALSE.
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
}

HWND ChildDialog::Create(HWND parent, int templateId) {
    // The object pointer travels as the init parameter, and Proc stores it when WM_INITDIALOG
    // arrives.
    hwnd_ = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(templateId), parent, Proc,
                               reinterpret_cast<LPARAM>(this));
    return hwnd_;
}

INT_PTR CALLBACK ChildDialog::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<ChildDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->hwnd_ = dialog;
        // The page takes the tab control's themed background.
        EnableThemeDialogTexture(dialog, ETDT_ENABLETAB);
        self->OnInit();
        return TRUE;
    }
    // Messages that come before WM_INITDIALOG, or after the destructor cleared DWLP_USER, have no
    // object and get default handling.
    auto* self = reinterpret_cast<ChildDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_COMMAND) {
        // LOWORD is the control id and HIWORD the notification code.
        return self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    }
    if (message == WM_NOTIFY) {
        LRESULT result = 0;
        if (self->OnNotify(*reinterpret_cast<const NMHDR*>(lParam), result)) {
            // A dialog procedure returns a notification's result through DWLP_MSGRESULT, not
            // through its return value.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
            return TRUE;
        }
    }
    return FALSE;
}

// --- CGeneral ----------------------------------------------------------------------------------

void CGeneral::OnInit() {
    InitReportList(item(IDC_GENERAL_LIST));
}

std::array<ui::InfoRow, ui::kInfoRowCount> CGeneral::Fill(const ui::TokenFacts& token) {
    HWND list = item(IDC_GENERAL_LIST);
    ClearReportList(list);
    // Rows start empty. If DeviceInfoRows throws, empty rows are returned; if adding to the list
    // throws, the computed rows are still returned.
    std::array<ui::InfoRow, ui::kInfoRowCount> rows{};
    try {
        rows = ui::DeviceInfoRows(token.info, token.currentInterface, token.vid, token.pid);
        for (const ui::InfoRow& row : rows) {
            AddReportRow(list, row.label, row.value);
        }
    } catch (...) {
        device::ShowInfoMessage(device::IDS_INTERNAL_ERROR);
    }
    return rows;
}

// --- CVivev ------------------------------------------------------------------------------------

void CVivev::OnInit() {
    SetUiText(hwnd(), IDC_FORMAT, device::IDS_UI_FORMAT);
    SetUiText(hwnd(), IDC_VIVEV_OPEN, device::IDS_UI_OPEN);
    SetUiText(hwnd(), IDC_COMPUTE_FREE, device::IDS_UI_COMPUTE_FREE);
    SetUiText(hwnd(), IDC_LABEL_HINT, device::IDS_UI_LABEL_HINT);
    // A FAT volume label holds 11 characters of the DOS code page.
    SendDlgItemMessageW(hwnd(), IDC_LABEL_EDIT, EM_LIMITTEXT, ui::kMaxLabelChars, 0);
    InitReportList(item(IDC_VIVEV_LIST));
    // Only the free text is computed here; the list is filled when the main window applies a tab
    // selection and calls Refresh.
    ComputeFreeSpace();
}

bool CVivev::OnCommand(int id, int code) {
    // Only button clicks are handled; any other notification goes back to the dialog manager as
    // unhandled.
    if (code != BN_CLICKED) {
        return false;
    }
    switch (id) {
        case IDC_FORMAT:
            OnFormat();
            return true;
        case IDC_VIVEV_OPEN:
            OnOpen();
            return true;
        case IDC_COMPUTE_FREE:
            Refresh();
            return true;
        default:
            return false;
    }
}

void CVivev::Refresh() {
    ComputeFreeSpace();
    FillList();
}

void CVivev::ComputeFreeSpace() {
    if (driveLetter_ == 0) {
        freeText_.clear();
        return;
    }
    // A failed lookup becomes an empty free text.
    freeText_ = ui::FreeSpaceOfDrive(context_.fileSystem, driveLetter_).value_or(std::string());
}

void CVivev::FillList() {
    try {
        HWND list = item(IDC_VIVEV_LIST);
        ClearReportList(list);
        AddReportRow(list, TableText(device::IDS_UI_ROW_FLASH_SIZE), sizeText_);
        AddReportRow(list, TableText(device::IDS_UI_ROW_FREE), freeText_);
        // The label box is overwritten with the drive's current volume label, discarding anything
        // typed; with no drive it becomes empty.
        SetItemUtf8(
            hwnd(), IDC_LABEL_EDIT,
            driveLetter_ != 0 ? ui::VolumeLabelOfDrive(context_.fileSystem, driveLetter_) : std::string());
    } catch (...) {
        device::ShowInfoMessage(device::IDS_INTERNAL_ERROR);
    }
}

void CVivev::OnFormat() {
    const std::u16string label = LabelOf(item(IDC_LABEL_EDIT));
    const ui::FormatOutcome outcome =
        ui::FormatFlashPartition(context_.device, context_.system, driveLetter_, label, BusyOf(wait_));
    // Any outcome other than Done leaves the page as it was.
    if (outcome != ui::FormatOutcome::Done) {
        return;
    }
    // The box is set to the label used for the format, and FillList below then replaces it with
    // the label read back from the drive.
    SetWindowTextW(item(IDC_LABEL_EDIT), Wide(label).c_str());
    ComputeFreeSpace();
    FillList();
}

void CVivev::OnOpen() {
    ui::OpenDriveInFileManager(context_.fileSystem, driveLetter_);
}

// --- CCD ---------------------------------------------------------------------------------------

void CCD::OnInit() {
    SetUiText(hwnd(), IDC_CD_GROUP, device::IDS_UI_CD_ACTIONS);
    SetUiText(hwnd(), IDC_CD_OPEN, device::IDS_UI_OPEN);
    SetUiText(hwnd(), IDC_LOAD_ISO, device::IDS_UI_LOAD_ISO);
    SetUiText(hwnd(), IDC_RESIZE_CD, device::IDS_UI_RESIZE_CD);
    SetUiText(hwnd(), IDC_CD_SIZE_LABEL, device::IDS_UI_SIZE_MIB);
    HWND spin = item(IDC_CD_SIZE_SPIN);
    // The up-down control is paired with the size box and given the allowed range and newSize_.
    // The box shows the same value as an unsigned number.
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(item(IDC_CD_SIZE_EDIT)), 0);
    SendMessageW(spin, UDM_SETRANGE32, ui::kCdSizeMinMiB, ui::kCdSizeMaxMiB);
    SendMessageW(spin, UDM_SETPOS32, 0, newSize_);
    SetDlgItemInt(hwnd(), IDC_CD_SIZE_EDIT, static_cast<UINT>(newSize_), FALSE);
    InitReportList(item(IDC_CD_LIST));
    FillList();
}

bool CCD::OnCommand(int id, int code) {
    if (id == IDC_CD_SIZE_EDIT && code == EN_SETFOCUS) {
        // The size box only shows the value; the focus goes on to the up-down control.
        SetFocus(item(IDC_CD_SIZE_SPIN));
        return true;
    }
    if (code != BN_CLICKED) {
        return false;
    }
    switch (id) {
        case IDC_CD_OPEN:
            OnOpen();
            return true;
        case IDC_LOAD_ISO:
            OnLoadIso();
            return true;
        case IDC_RESIZE_CD:
            OnResize();
            return true;
        default:
            return false;
    }
}

bool CCD::OnNotify(const NMHDR& header, LRESULT& result) {
    // Only UDN_DELTAPOS from the size spin is handled here. StepCdSize turns the pending delta
    // into the new size, and the box is rewritten from it.
    if (header.idFrom != IDC_CD_SIZE_SPIN || header.code != UDN_DELTAPOS) {
        return false;
    }
    const auto& change = reinterpret_cast<const NMUPDOWN&>(header);
    newSize_ = ui::StepCdSize(newSize_, change.iDelta);
    SetDlgItemInt(hwnd(), IDC_CD_SIZE_EDIT, static_cast<UINT>(newSize_), FALSE);
    // A result of 0 lets the up-down control apply the change; a non-zero result would cancel it.
    result = 0;
    return true;
}

void CCD::Refresh() {
    ComputeFreeSpace();
    FillList();
}

void CCD::ComputeFreeSpace() {
    // Unlike the flash page, a missing drive or a failed lookup shows "0" instead of an empty
    // text.
    freeText_ =
        driveLetter_ != 0 ? ui::FreeSpaceOfDrive(context_.fileSystem, driveLetter_).value_or("0") : "0";
}

void CCD::FillList() {
    HWND list = item(IDC_CD_LIST);
    ClearReportList(list);
    AddReportRow(list, TableText(device::IDS_UI_CD_ROW_SIZE), sizeText_);
    // The list holds two rows, CD size and then free space. Both come from stored texts, so
    // filling it makes no device access.
    AddReportRow(list, TableText(device::IDS_UI_ROW_FREE), freeText_);
}

void CCD::OnLoadIso() {
    // The progress window is owned by the top-level window, which it disables while shown. Its
    // destructor ends the progress when LoadIsoImage returns or throws.
    ProgressWindow progress(GetAncestor(hwnd(), GA_ROOT), wait_);
    ui::LoadIsoImage(context_.device, context_.adminCheck, context_.imageFiles, progress, driveLetter_);
}

void CCD::OnOpen() {
    ui::OpenDriveInFileManager(context_.fileSystem, driveLetter_);
}

void CCD::OnResize() {
    // The texts are refreshed only when the resize reports success.
    if (ui::ResizeCdPartition(context_.device, context_.adminCheck, driveLetter_, newSize_, BusyOf(wait_))) {
        ComputeFreeSpace();
        FillList();
    }
}

// --- About box ---------------------------------------------------------------------------------

namespace {

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetUiText(dialog, 0, device::IDS_UI_ABOUT_CAPTION);
        SetUiText(dialog, IDC_ABOUT_VERSION, device::IDS_UI_ABOUT_VERSION);
        SetUiText(dialog, IDOK, device::IDS_UI_OK);
        return TRUE;
    }
    // OK and Cancel, which includes Esc and the close box, end the modal box.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void ShowAboutBox(HWND owner) {
    // DialogBoxParamW runs its own modal loop and returns once AboutProc calls EndDialog.
    DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, AboutProc, 0);
}

// --- CCorvelVivevDlg ---------------------------------------------------------------------------

CCorvelVivevDlg::CCorvelVivevDlg(ui::ShellContext& context, ExitProcessHook exitProcess)
    : context_(context), exitProcess_(std::move(exitProcess)) {
    // A failing Initialize reports the error and calls the exit hook. sessionOpen_ stays false, so
    // Create returns null if the hook ever returns.
    try {
        context_.device.Initialize();
        sessionOpen_ = true;
    } catch (const device::CPhiException&) {
        device::ShowErrorMessage(device::IDS_API_INIT_ERROR);
        exitProcess_(0);
    }
}

CCorvelVivevDlg::~CCorvelVivevDlg() {
    // The session is closed only when Initialize succeeded.
    if (sessionOpen_) {
        try {
            context_.device.Close();
        } catch (...) {
            // Nothing is left to tell the user while the window goes away.
        }
    }
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
    // The icons were loaded with LoadImageW in InitWindow and are owned by this object.
    if (icon_ != nullptr) {
        DestroyIcon(icon_);
    }
    if (smallIcon_ != nullptr) {
        DestroyIcon(smallIcon_);
    }
}

HWND CCorvelVivevDlg::Create() {
    if (!sessionOpen_) {
        return nullptr;
    }
    hwnd_ = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(IDD_MAIN), nullptr, Proc,
                               reinterpret_cast<LPARAM>(this));
    if (hwnd_ != nullptr) {
        ShowWindow(hwnd_, SW_SHOW);
        UpdateWindow(hwnd_);
    }
    return hwnd_;
}

void CCorvelVivevDlg::RunLoop() {
    // quitOnClose_ is set only here, so WM_DESTROY posts WM_QUIT only for a window run by this
    // loop.
    quitOnClose_ = true;
    MSG msg;
    // The loop stops when the window is destroyed, or when GetMessageW returns 0 for WM_QUIT or -1
    // for a failure.
    while (!closed_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW gives the modeless window dialog keyboard handling: Tab moves between
        // controls, and Enter and Esc become the default and cancel commands.
        if (!IsDialogMessageW(hwnd_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

INT_PTR CALLBACK CCorvelVivevDlg::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Unlike ChildDialog, WM_INITDIALOG also falls through to Handle, which runs InitWindow.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CCorvelVivevDlg*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->hwnd_ = dialog;
    }
    auto* self = reinterpret_cast<CCorvelVivevDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR CCorvelVivevDlg::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitWindow();
            return TRUE;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a system-command id, so they are masked off
            // before the compare.
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                ShowAbout();
                return TRUE;
            }
            return FALSE;
        case WM_SETCURSOR:
            // When Apply reports that it set the cursor, TRUE in DWLP_MSGRESULT keeps the default
            // handler from resetting it.
            if (wait_.Apply()) {
                SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_PAINT:
            if (IsIconic(hwnd_)) {
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(hwnd_, &paint);
                RECT client{};
                GetClientRect(hwnd_, &client);
                // A minimised window draws its icon centred in the client area; a 32-pixel icon in
                // a 36-pixel client gives x = (36 - 32 + 1) / 2 = 2.
                const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
                const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
                DrawIcon(dc, x, y, icon_);
                EndPaint(hwnd_, &paint);
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(icon_);
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_TABS && header->code == TCN_SELCHANGE) {
                ApplyTabSelection();
                SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_DEVICE_COMBO:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        OnComboChanged();
                        return TRUE;
                    }
                    return FALSE;
                // IDOK is the refresh button, which IsDialogMessageW also sends for Enter.
                case IDOK:
                    OnRefresh();
                    return TRUE;
                case IDCANCEL:
                    // Close destroys the window directly, and WM_DESTROY then ends the loop.
                    DestroyWindow(hwnd_);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DESTROY:
            closed_ = true;
            if (quitOnClose_) {
                PostQuitMessage(0);
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void CCorvelVivevDlg::InitWindow() {
    SetUiText(hwnd_, 0, device::IDS_UI_MAIN_CAPTION);
    SetUiText(hwnd_, IDOK, device::IDS_UI_REFRESH);
    SetUiText(hwnd_, IDCANCEL, device::IDS_UI_CLOSE);
    SetUiText(hwnd_, IDC_CONNECTED_LABEL, device::IDS_UI_CONNECTED_DEVICES);
    SetUiText(hwnd_, IDC_NO_DEVICE, device::IDS_UI_NO_DEVICES);

    // Texts of another font or language may be longer than the template allows for: the refresh
    // button grows to the left, its label to the right, never into each other.
    {
        // MapDialogRect converts 4 horizontal dialog units to pixels. At 6 pixels per 4 units, the
        // 105-unit limit below becomes 105 * 6 / 4 = 157 pixels.
        RECT unit{0, 0, 4, 8};
        MapDialogRect(hwnd_, &unit);
        const int px4 = unit.right;  // 4 dialog units
        GrowToFitText(item(IDOK), Anchor::Right, 105 * px4 / 4);
        RECT button{};
        GetWindowRect(item(IDOK), &button);
        // The button's screen rectangle is mapped to client coordinates. The label may then grow
        // right only up to 4 units short of the button's left edge.
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&button), 2);
        GrowToFitText(item(IDC_CONNECTED_LABEL), Anchor::Left, button.left - px4);
    }

    // The About entry is added to the system menu only when its text is not empty.
    if (const std::wstring about = UiText(device::IDS_ABOUTBOX); !about.empty()) {
        if (HMENU menu = GetSystemMenu(hwnd_, FALSE); menu != nullptr) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    icon_ = static_cast<HICON>(LoadImageW(ResourceModule(), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                          GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ =
        static_cast<HICON>(LoadImageW(ResourceModule(), MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    // The pages are modeless children, created once, in this order.
    vivev_.Create(hwnd_, IDD_VIVEV);
    cd_.Create(hwnd_, IDD_CD);
    general_.Create(hwnd_, IDD_GENERAL);

    selected_ = 0;
    // Tabs are built only when the device list was read. On failure, the exit hook has already
    // been called.
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::ShowAbout() {
    ShowAboutBox(hwnd_);
}

void CCorvelVivevDlg::OnRefresh() {
    // The Restore guard clears the wait cursor on every exit from this function, an exception
    // included.
    wait_.Set(true);
    struct Restore {
        WaitCursor& wait;
        ~Restore() { wait.Set(false); }
    } restore{wait_};
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::OnComboChanged() {
    const LRESULT index = SendDlgItemMessageW(hwnd_, IDC_DEVICE_COMBO, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected; that becomes index 0.
    selected_ = index < 0 ? 0 : static_cast<std::uint32_t>(index);
    // The picked token is read again, with every other one, before the pages change.
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::SelectTab(int index) {
    TabCtrl_SetCurSel(item(IDC_TABS), index);
    ApplyTabSelection();
}

bool CCorvelVivevDlg::RefreshDeviceList() {
    HWND combo = item(IDC_DEVICE_COMBO);
    // The combo is emptied first, so on failure it stays empty.
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    if (ui::RefreshDeviceList(context_.device, devices_) == ui::RefreshStatus::ApiFailure) {
        devices_.clear();
        exitProcess_(0);
        return false;
    }
    if (devices_.empty()) {
        selected_ = 0;
    }
    for (const ui::TokenFacts& token : devices_) {
        SendMessageW(combo, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Wide(ui::ComboLineText(token.letters)).c_str()));
    }
    if (!devices_.empty()) {
        // ClampSelection keeps the previous index within a list that may have shrunk. The combo's
        // own selection is then read back, so selected_ matches what the combo shows.
        selected_ = ui::ClampSelection(selected_, devices_.size());
        SendMessageW(combo, CB_SETCURSEL, selected_, 0);
        const LRESULT current = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        selected_ = current < 0 ? 0 : static_cast<std::uint32_t>(current);
    }
    return true;
}

void CCorvelVivevDlg::RebuildTabs() {
    HWND tabs = item(IDC_TABS);
    TabCtrl_DeleteAllItems(tabs);
    // With no device, the tabs and all pages are hidden, the no-device text is shown, and nothing
    // else is rebuilt.
    const int show = devices_.empty() ? SW_HIDE : SW_SHOW;
    ShowWindow(item(IDC_NO_DEVICE), devices_.empty() ? SW_SHOW : SW_HIDE);
    ShowWindow(tabs, show);
    for (HWND page : {general_.hwnd(), cd_.hwnd(), vivev_.hwnd()}) {
        ShowWindow(page, show);
    }
    if (devices_.empty()) {
        return;
    }

    const ui::TokenFacts& token = devices_[selected_];
    // PlanTabs receives the previous CD and flash tab indices along with the drive letters, and
    // returns the titles and the new indices.
    const ui::TabPlan plan = ui::PlanTabs(token.letters, cdTab_, flashTab_);
    for (std::size_t i = 0; i < plan.titles.size(); ++i) {
        std::wstring title = Wide(plan.titles[i]);
        TCITEMW tab{};
        tab.mask = TCIF_TEXT;
        tab.pszText = title.data();
        TabCtrl_InsertItem(tabs, static_cast<int>(i), &tab);
    }
    // Tab 0 is selected, and ApplyTabSelection shows the general page for it.
    TabCtrl_SetCurSel(tabs, 0);
    cdTab_ = plan.cdTab;
    flashTab_ = plan.flashTab;

    // The pages lie in the tab control's display area, centred across it, directly after the tab
    // control in the window order so that they are drawn over it.
    RECT area{};
    GetWindowRect(tabs, &area);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&area), 2);
    // TabCtrl_AdjustRect with FALSE shrinks the window rectangle to the display area below the tab
    // row.
    TabCtrl_AdjustRect(tabs, FALSE, &area);
    for (HWND page : {general_.hwnd(), cd_.hwnd(), vivev_.hwnd()}) {
        RECT size{};
        GetWindowRect(page, &size);
        const int width = size.right - size.left;
        // A page wider than the area is placed at the area's left edge instead of a negative
        // offset; a 300-wide page in a 400-wide area gets left = area.left + 50.
        const int left = area.left + std::max(0L, (area.right - area.left - width) / 2);
        // Passing the tab control as the insert-after window places each page directly after it in
        // Z order.
        SetWindowPos(page, tabs, left, area.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // The general list is filled first, because it sets the size texts that the pages show when
    // ApplyTabSelection refreshes them.
    FillGeneralList();
    ApplyTabSelection();
}

void CCorvelVivevDlg::FillGeneralList() {
    if (devices_.empty()) {
        return;
    }
    const auto rows = general_.Fill(devices_[selected_]);
    // The size rows also go to the pages that show them.
    vivev_.setSizeText(rows[ui::kFlashSizeRow].value);
    cd_.setSizeText(rows[ui::kCdSizeRow].value);
}

void CCorvelVivevDlg::ApplyTabSelection() {
    if (devices_.empty()) {
        return;
    }
    const int s = TabCtrl_GetCurSel(item(IDC_TABS));
    const ui::TokenFacts& token = devices_[selected_];
    ShowWindow(general_.hwnd(), s == 0 ? SW_SHOW : SW_HIDE);
    // A page whose drive letter is zero stays hidden on every tab. Otherwise the page gets the
    // letter and a Refresh each time a selection is applied, even when it is not the one shown.
    if (token.letters.cd != 0) {
        cd_.setDriveLetter(token.letters.cd);
        cd_.Refresh();
        ShowWindow(cd_.hwnd(), s == cdTab_ ? SW_SHOW : SW_HIDE);
    } else {
        ShowWindow(cd_.hwnd(), SW_HIDE);
    }
    if (token.letters.flash != 0) {
        vivev_.setDriveLetter(token.letters.flash);
        vivev_.Refresh();
        ShowWindow(vivev_.hwnd(), s == flashTab_ ? SW_SHOW : SW_HIDE);
    } else {
        ShowWindow(vivev_.hwnd(), SW_HIDE);
    }
}

}  // namespace vivev::win32
