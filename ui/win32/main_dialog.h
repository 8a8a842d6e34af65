#pragma once
// The window program's main dialog (template 102) and its pages (templates 143, 144, 145), over
// the same page logic as every front end (ui/logic).

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/logic/shell_context.h"
#include "ui/logic/shell_ports.h"
#include "ui/win32/window_text.h"

namespace vivev::win32 {

// A modeless child dialog created from a template; the object lives as long as the window does.
class ChildDialog {
public:
    virtual ~ChildDialog();
    ChildDialog() = default;
    ChildDialog(const ChildDialog&) = delete;
    ChildDialog& operator=(const ChildDialog&) = delete;

    HWND Create(HWND parent, int templateId);
    HWND hwnd() const { return hwnd_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }

protected:
    virtual void OnInit() {}
    virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
    // Returns true when handled; `result` is the notification's result.
    virtual bool OnNotify(const NMHDR& /*header*/, LRESULT& /*result*/) { return false; }

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
};

// The device page: the picked token's properties.
class CGeneral final : public ChildDialog {
public:
    std::array<ui::InfoRow, ui::kInfoRowCount> Fill(const ui::TokenFacts& token);

private:
    void OnInit() override;
};

// The flash page: size, free space, volume label, format and open.
class CVivev final : public ChildDialog {
public:
    CVivev(ui::ShellContext& context, WaitCursor& wait) : context_(context), wait_(wait) {}

    void setDriveLetter(char letter) { driveLetter_ = letter; }
    void setSizeText(std::string text) { sizeText_ = std::move(text); }
    void Refresh();
    void OnFormat();
    void OnOpen();

private:
    void OnInit() override;
    bool OnCommand(int id, int code) override;
    void ComputeFreeSpace();
    void FillList();

    ui::ShellContext& context_;
    WaitCursor& wait_;
    char driveLetter_ = 0;
    std::string sizeText_;
    std::string freeText_;
};

// The CD-ROM page: size, free space, open, write an ISO image, change the CD size.
class CCD final : public ChildDialog {
public:
    CCD(ui::ShellContext& context, WaitCursor& wait) : context_(context), wait_(wait) {}

    void setDriveLetter(char letter) { driveLetter_ = letter; }
    void setSizeText(std::string text) { sizeText_ = std::move(text); }
    std::int32_t newSize() const { return newSize_; }
    void Refresh();
    void OnLoadIso();
    void OnResize();
    void OnOpen();

private:
    void OnInit() override;
    bool OnCommand(int id, int code) override;
    bool OnNotify(const NMHDR& header, LRESULT& result) override;
    void ComputeFreeSpace();
    void FillList();

    ui::ShellContext& context_;
    WaitCursor& wait_;
    char driveLetter_ = 0;
    std::int32_t newSize_ = ui::kCdSizeMinMiB;
    std::string sizeText_;
    std::string freeText_ = "0";
};

class CCorvelVivevDlg {
public:
    // Ends the process with the given code; the program passes ExitProcess, tests record the call.
    using ExitProcessHook = std::function<void(int code)>;

    // Opens the API session; a failure shows 203 and ends the process.
    CCorvelVivevDlg(ui::ShellContext& context, ExitProcessHook exitProcess);
    // Closes the API session before the pages go.
    ~CCorvelVivevDlg();
    CCorvelVivevDlg(const CCorvelVivevDlg&) = delete;
    CCorvelVivevDlg& operator=(const CCorvelVivevDlg&) = delete;

    // Creates the window (shown); null when the session could not be opened.
    HWND Create();
    // Runs the created window until it is closed.
    void RunLoop();
    bool closed() const { return closed_; }

    HWND hwnd() const { return hwnd_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    bool sessionOpen() const { return sessionOpen_; }
    const std::vector<ui::TokenFacts>& devices() const { return devices_; }
    std::uint32_t selectedIndex() const { return selected_; }
    int cdTabIndex() const { return cdTab_; }
    int flashTabIndex() const { return flashTab_; }
    CGeneral& general() { return general_; }
    CVivev& vivev() { return vivev_; }
    CCD& cd() { return cd_; }

    void OnRefresh();
    void OnComboChanged();
    // Selects tab `index` as a click on it does.
    void SelectTab(int index);
    void ShowAbout();

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void InitWindow();
    bool RefreshDeviceList();
    void RebuildTabs();
    void ApplyTabSelection();
    void FillGeneralList();

    ui::ShellContext& context_;
    ExitProcessHook exitProcess_;
    bool sessionOpen_ = false;
    bool closed_ = false;
    bool quitOnClose_ = false;
    std::vector<ui::TokenFacts> devices_;
    int flashTab_ = 0;
    int cdTab_ = 0;
    std::uint32_t selected_ = 0;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;
    WaitCursor wait_;
    CVivev vivev_{context_, wait_};
    CCD cd_{context_, wait_};
    CGeneral general_;
};

// The about box (template 100), modal.
void ShowAboutBox(HWND owner);

}  // namespace vivev::win32
