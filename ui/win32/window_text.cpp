/*
 * Loads interface texts from the device string table as wide strings and wraps the list view,
 * cursor and layout calls the dialogs share. Report lists get their two columns from
 * InitReportList and are then filled row by row with AddReportRow. WaitCursor keeps a nesting
 * count that Set changes and Apply reads on WM_SETCURSOR. GrowToFitText measures with
 * TextWidthNeeded and widens a control within its parent's client area.
 */
#include "ui/win32/window_text.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

// windows.h names its own string loader LoadString; the table's is meant here.
#undef LoadString

#include "device/string_table.h"
#include "platform/win32/win32_text.h"

namespace vivev::win32 {

using platform::win32::Wide;

std::string TableText(std::uint32_t id) {
    return device::LoadString(id);
}

std::wstring UiText(std::uint32_t id) {
    return Wide(TableText(id));
}

void SetUiText(HWND dialog, int control, std::uint32_t id) {
    HWND target = control == 0 ? dialog : GetDlgItem(dialog, control);
    SetWindowTextW(target, UiText(id).c_str());
}

void SetItemUtf8(HWND dialog, int control, const std::string& utf8) {
    SetDlgItemTextW(dialog, control, Wide(utf8).c_str());
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One more character for the terminating zero; the count actually copied then sets the size,
    // so a shorter or failed read gives a shorter or empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

void InitReportList(HWND list) {
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    RECT client{};
    GetClientRect(list, &client);
    // Integer half: a 301-pixel client area gives two 150-pixel columns.
    const int half = (client.right - client.left) / 2;
    // A writable array, as LVCOLUMNW takes a non-const text pointer.
    wchar_t empty[] = L"";
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW c{};
        c.mask = LVCF_WIDTH | LVCF_TEXT;
        c.cx = half;
        c.pszText = empty;
        ListView_InsertColumn(list, column, &c);
    }
}

void ClearReportList(HWND list) {
    ListView_DeleteAllItems(list);
}

void AddReportRow(HWND list, const std::string& labelUtf8, const std::string& valueUtf8) {
    std::wstring label = Wide(labelUtf8);
    std::wstring value = Wide(valueUtf8);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // Inserting at the current item count appends the row; the value goes into column 1 only when
    // the insert returned a row index.
    item.iItem = ListView_GetItemCount(list);
    item.pszText = label.data();
    const int row = ListView_InsertItem(list, &item);
    if (row >= 0) {
        ListView_SetItemText(list, row, 1, value.data());
    }
}

std::wstring ReportCell(HWND list, int row, int column) {
    // A cell reads back at most 511 characters, taken up to the first zero.
    std::vector<wchar_t> buffer(512, L'\0');
    ListView_GetItemText(list, row, column, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

void WaitCursor::Set(bool busy) {
    // Example: Set(true) twice, then Set(false), leaves depth 1 and the wait cursor; an extra
    // Set(false) at depth 0 stays at 0.
    depth_ += busy ? 1 : -1;
    if (depth_ < 0) {
        depth_ = 0;
    }
    SetCursor(LoadCursorW(nullptr, depth_ > 0 ? IDC_WAIT : IDC_ARROW));
}

bool WaitCursor::Apply() const {
    if (depth_ == 0) {
        return false;
    }
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

int TextWidthNeeded(HWND control) {
    const std::wstring text = WindowText(control);
    HDC dc = GetDC(control);
    // Measures in the control's own font; the previous font is selected back before the DC is
    // released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    // The class test is case-insensitive and covers every Button-class control, check boxes and
    // group boxes included.
    const bool button = lstrcmpiW(cls, L"Button") == 0;
    // A push button draws its edge inside it, and a pixel more keeps the text off the edge.
    return r.right + (button ? 2 * GetSystemMetrics(SM_CXEDGE) + 2 : 0);
}

void GrowToFitText(HWND control, Anchor anchor, int limit) {
    RECT r{};
    GetWindowRect(control, &r);
    // Converts screen coordinates to the parent's client coordinates, the space of `limit` and of
    // SetWindowPos.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    const int missing = TextWidthNeeded(control) - (r.right - r.left);
    if (missing <= 0) {
        return;
    }
    if (anchor == Anchor::Right) {
        // Example: left 100, missing 30, limit 80 gives max(min(80, 100), 70) = 80, a 20-pixel
        // growth; a limit at or right of the left edge leaves the edge where it is.
        r.left = std::max<LONG>(std::min<LONG>(limit, r.left), r.left - missing);
    } else {
        // Mirror case: right 200, missing 30, limit 220 gives min(max(220, 200), 230) = 220.
        r.right = std::min<LONG>(std::max<LONG>(limit, r.right), r.right + missing);
    }
    SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

HINSTANCE ResourceModule() {
    // The templates are linked into the program itself.
    return GetModuleHandleW(nullptr);
}

}  // namespace vivev::win32
