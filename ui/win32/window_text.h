#pragma once
// Texts and small control helpers shared by the window program's dialogs.

#include <windows.h>

#include <cstdint>
#include <string>

namespace vivev::win32 {

// The string table's text for `id`, in the interface's language; wide and UTF-8.
std::wstring UiText(std::uint32_t id);
std::string TableText(std::uint32_t id);
// Sets the text of control `control` of `dialog` (or of the dialog itself when `control` is 0).
void SetUiText(HWND dialog, int control, std::uint32_t id);
void SetItemUtf8(HWND dialog, int control, const std::string& utf8);
std::wstring WindowText(HWND window);

// The report list of a page: extended styles full-row selection and grid lines, and two columns
// with empty titles, each half of the list's client width.
void InitReportList(HWND list);
void ClearReportList(HWND list);
void AddReportRow(HWND list, const std::string& labelUtf8, const std::string& valueUtf8);
// Text of one cell, for tests and accessibility tools alike.
std::wstring ReportCell(HWND list, int row, int column);

// The wait cursor while the device works. Calls nest; the window shows the arrow again after the
// last one ends.
class WaitCursor {
public:
    void Set(bool busy);
    bool busy() const { return depth_ > 0; }
    // For WM_SETCURSOR: true when the wait cursor was set.
    bool Apply() const;

private:
    int depth_ = 0;
};

HINSTANCE ResourceModule();

// Width in pixels that the control's text needs on one line in the control's font, with the
// padding a push button draws around it.
int TextWidthNeeded(HWND control);

// Dialog fonts differ between systems and languages. A control whose text would be cut grows to fit
// on the side away from its anchor, but not past `limit` (a client x coordinate of its dialog):
// leftwards for a control anchored on the right, rightwards otherwise.
enum class Anchor { Left, Right };
void GrowToFitText(HWND control, Anchor anchor, int limit);

}  // namespace vivev::win32
