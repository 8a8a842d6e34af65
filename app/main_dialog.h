#pragma once
// The main window (dialog 102): the device list, its combo box and the tabs of the picked token.

#include <QDialog>
#include <functional>
#include <vector>

#include "ui/logic/shell_ports.h"
#include "ui/shell_context.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace vivev::ui {
class CCD;
class CGeneral;
class CVivev;
}  // namespace vivev::ui

namespace vivev::app {

class CCorvelVivevDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 102;
    static constexpr int kComboId = 1000;
    static constexpr int kTabId = 1002;
    static constexpr int kNoDeviceId = 1004;
    static constexpr int kAboutCommand = 0x10;

    // Ends the process with the given code; the program passes std::exit, tests record the call.
    using ExitProcess = std::function<void(int code)>;

    // Opens the API session; a failure shows 203 and ends the process.
    CCorvelVivevDlg(ui::ShellContext& context, ExitProcess exitProcess, QWidget* parent = nullptr);
    // Closes the API session before the pages go.
    ~CCorvelVivevDlg() override;

    bool sessionOpen() const { return sessionOpen_; }
    const std::vector<ui::TokenFacts>& devices() const { return devices_; }
    std::uint32_t selectedIndex() const { return selected_; }
    int cdTabIndex() const { return cdTab_; }
    int flashTabIndex() const { return flashTab_; }

    QComboBox* combo() const { return combo_; }
    QTabWidget* tabs() const { return tabs_; }
    QLabel* noDeviceText() const { return noDevice_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* closeButton() const { return close_; }
    ui::CGeneral* general() const { return general_; }
    ui::CVivev* vivev() const { return vivev_; }
    ui::CCD* cd() const { return cd_; }

public slots:
    void OnRefresh();
    void OnComboChanged(int index);
    void OnTabChanged(int index);
    void ShowAbout();

private:
    void InitWindow();
    // False when the API failed and the process is ending.
    bool RefreshDeviceList();
    void RebuildTabs();
    void ApplyTabSelection();
    void FillGeneralList();

    ui::ShellContext& context_;
    ExitProcess exitProcess_;
    bool sessionOpen_ = false;
    std::vector<ui::TokenFacts> devices_;
    int flashTab_ = 0;
    int cdTab_ = 0;
    std::uint32_t selected_ = 0;

    QTabWidget* tabs_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* close_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLabel* noDevice_ = nullptr;
    ui::CVivev* vivev_ = nullptr;
    ui::CCD* cd_ = nullptr;
    ui::CGeneral* general_ = nullptr;
};

}  // namespace vivev::app
