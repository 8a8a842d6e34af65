/*
 * The main window: it opens the device API session, lists the tokens in the combo box and shows
 * the picked token's pages laid over a tab control whose tabs are empty placeholders. The refresh
 * button, a combo change and the initial build each go through RefreshDeviceList, which reads
 * every token again and restores the pick, then RebuildTabs, which recreates the tabs from
 * PlanTabs, places the three pages and ends in FillGeneralList and ApplyTabSelection. A tab change
 * only reruns ApplyTabSelection. selected_ indexes devices_, and cdTab_ and flashTab_ are the tab
 * indexes that show the CD and flash pages.
 */
#include "app/main_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>

#include "device/messages.h"
#include "device/phi_exception.h"
#include "device/string_table.h"
#include "ui/about_dlg.h"
#include "ui/cd_page.h"
#include "ui/dialog_template.h"
#include "ui/general_page.h"
#include "ui/logic/shell_operations.h"
#include "ui/report_list.h"
#include "ui/vivev_page.h"

namespace vivev::app {

using ui::DialogUnits;
using ui::SetControlId;
using ui::Text;

CCorvelVivevDlg::CCorvelVivevDlg(ui::ShellContext& context, ExitProcess exitProcess, QWidget* parent)
    : QDialog(parent), context_(context), exitProcess_(std::move(exitProcess)) {
    // The session must be open before InitWindow, because InitWindow lists the devices at once. If
    // the exit callback returns, as a recording callback does, the constructor stops here: no
    // controls are built and sessionOpen_ stays false.
    try {
        context_.device.Initialize();
        // Set only after success, so the destructor closes only a session that was really opened.
        sessionOpen_ = true;
    } catch (const device::CPhiException&) {
        device::ShowErrorMessage(device::IDS_API_INIT_ERROR);
        exitProcess_(0);
        return;
    }
    InitWindow();
}

CCorvelVivevDlg::~CCorvelVivevDlg() {
    if (sessionOpen_) {
        try {
            // Exceptions are caught here because a destructor must not throw.
            context_.device.Close();
        } catch (...) {
            // Nothing is left to tell the user while the window goes away.
        }
    }
}

void CCorvelVivevDlg::InitWindow() {
    setObjectName(QString::number(kDialogId));
    setFont(ui::ShellDialogFont());
    setWindowTitle(Text(device::IDS_UI_MAIN_CAPTION));
    setWindowIcon(ui::ApplicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // DialogUnits is built from the font set just above, so every size and rect below scales with
    // that font.
    const DialogUnits du(font());
    setFixedSize(du.size(247, 250));

    // This platform's nearest equivalent of the system menu's about item: the window's context menu.
    if (const QString about = Text(device::IDS_ABOUTBOX); !about.isEmpty()) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        auto* aboutAction = new QAction(about, this);
        aboutAction->setObjectName(QStringLiteral("about"));
        aboutAction->setData(kAboutCommand);
        connect(aboutAction, &QAction::triggered, this, &CCorvelVivevDlg::ShowAbout);
        addAction(separator);
        addAction(aboutAction);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    tabs_ = new QTabWidget(this);
    SetControlId(tabs_, kTabId);
    tabs_->setGeometry(du.rect(8, 7, 232, 179));
    tabs_->setUsesScrollButtons(false);

    refresh_ = new QPushButton(Text(device::IDS_UI_REFRESH), this);
    SetControlId(refresh_, 1);
    refresh_->setGeometry(du.rect(140, 191, 100, 15));
    // Enter presses Refresh, and Close is kept from becoming the default when it gets focus.
    refresh_->setDefault(true);

    close_ = new QPushButton(Text(device::IDS_UI_CLOSE), this);
    SetControlId(close_, 2);
    close_->setGeometry(du.rect(190, 227, 50, 16));
    close_->setAutoDefault(false);

    combo_ = new QComboBox(this);
    SetControlId(combo_, kComboId);
    const QRect comboRect = du.rect(8, 208, 232, 40);
    // Only the x, y and width of the rect are used; the height comes from the combo's own size
    // hint.
    combo_->setGeometry(comboRect.x(), comboRect.y(), comboRect.width(), combo_->sizeHint().height());
    combo_->setMaxVisibleItems(8);

    auto* connected = new QLabel(Text(device::IDS_UI_CONNECTED_DEVICES), this);
    connected->setGeometry(du.rect(8, 195, 95, 10));
    // The buddy lets the label's mnemonic move focus to the combo box.
    connected->setBuddy(combo_);
    ui::SetAccessibleText(combo_, connected->text());
    ui::SetAccessibleText(tabs_, Text(device::IDS_UI_MAIN_CAPTION));
    ui::SetAccessibleText(tabs_->tabBar(), Text(device::IDS_UI_MAIN_CAPTION));
    ui::SetAccessibleText(refresh_, refresh_->text());
    ui::SetAccessibleText(close_, close_->text());

    noDevice_ = new QLabel(Text(device::IDS_UI_NO_DEVICES), this);
    SetControlId(noDevice_, kNoDeviceId);
    noDevice_->setGeometry(du.rect(60, 75, 195, 31));
    noDevice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    noDevice_->setWordWrap(true);

    // The pages are modeless children, created once, in this order.
    vivev_ = new ui::CVivev(context_, this);
    // The page pointers are used by RebuildTabs and ApplyTabSelection, so they must exist before
    // the first refresh below.
    cd_ = new ui::CCD(context_, this);
    general_ = new ui::CGeneral(this);
    // Keyboard order as the controls stand: the tabs and the page shown under them, then the
    // controls below from top to bottom.
    setTabOrder(general_->list(), refresh_);
    setTabOrder(refresh_, combo_);
    setTabOrder(combo_, close_);

    connect(refresh_, &QPushButton::clicked, this, &CCorvelVivevDlg::OnRefresh);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // currentIndexChanged also fires on changes made in code, so RefreshDeviceList blocks the
    // combo's signals while it refills it.
    connect(combo_, &QComboBox::currentIndexChanged, this, &CCorvelVivevDlg::OnComboChanged);
    connect(tabs_, &QTabWidget::currentChanged, this, &CCorvelVivevDlg::OnTabChanged);

    selected_ = 0;
    // With no tokens, RebuildTabs shows the no-device text and hides the tabs and pages.
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::ShowAbout() {
    ui::CAboutDlg about(this);
    about.exec();
}

void CCorvelVivevDlg::OnRefresh() {
    ui::SetWaitCursor(true);
    // Resets the wait cursor however the method is left, including through an exception.
    struct Restore {
        ~Restore() { ui::SetWaitCursor(false); }
    } restore;
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::OnComboChanged(int index) {
    // An index of -1, which Qt reports for an empty combo box, becomes 0.
    selected_ = index < 0 ? 0 : static_cast<std::uint32_t>(index);
    // The picked token is read again, with every other one, before the pages change.
    if (RefreshDeviceList()) {
        RebuildTabs();
    }
}

void CCorvelVivevDlg::OnTabChanged(int) {
    ApplyTabSelection();
}

bool CCorvelVivevDlg::RefreshDeviceList() {
    // Without the blocker, clear, addItem and setCurrentIndex would call OnComboChanged and start
    // this refresh again from inside itself.
    const QSignalBlocker blockCombo(combo_);
    combo_->clear();
    // On an API failure the list is cleared and false is returned, so callers skip RebuildTabs and
    // never index the emptied list.
    if (ui::RefreshDeviceList(context_.device, devices_) == ui::RefreshStatus::ApiFailure) {
        devices_.clear();
        exitProcess_(0);
        return false;
    }
    if (devices_.empty()) {
        selected_ = 0;
    }
    for (const ui::TokenFacts& token : devices_) {
        combo_->addItem(QString::fromStdString(ui::ComboLineText(token.letters)));
        // The line keeps its wording; the nodes and mount points a person finds go into its tip.
        combo_->setItemData(combo_->count() - 1,
                            QString::fromStdString(ui::PlacesText(token.letters, context_.places)),
                            Qt::ToolTipRole);
    }
    if (!devices_.empty()) {
        selected_ = ui::ClampSelection(selected_, devices_.size());
        combo_->setCurrentIndex(static_cast<int>(selected_));
        // Read back from the combo so selected_ matches the line it shows; max turns a -1 into 0.
        selected_ = static_cast<std::uint32_t>(std::max(0, combo_->currentIndex()));
    }
    // With no items the current data is invalid and the tooltip becomes empty.
    combo_->setToolTip(combo_->currentData(Qt::ToolTipRole).toString());
    return true;
}

void CCorvelVivevDlg::RebuildTabs() {
    {
        // Signals stay blocked so OnTabChanged does not run while the tabs are half removed;
        // removeTab does not delete the page, so each placeholder is deleted here.
        const QSignalBlocker blockTabs(tabs_);
        while (tabs_->count() > 0) {
            QWidget* blank = tabs_->widget(0);
            tabs_->removeTab(0);
            delete blank;
        }
    }
    // Returns before devices_[selected_] is read, because that index is only valid when the list
    // is not empty.
    if (devices_.empty()) {
        noDevice_->show();
        tabs_->hide();
        general_->hide();
        cd_->hide();
        vivev_->hide();
        return;
    }
    noDevice_->hide();
    tabs_->show();
    general_->show();
    cd_->show();
    vivev_->show();

    const ui::TokenFacts& token = devices_[selected_];
    // The previous cdTab_ and flashTab_ go into the plan, and the new indexes are stored only
    // after the tabs are built.
    const ui::TabPlan plan = ui::PlanTabs(token.letters, cdTab_, flashTab_);
    {
        const QSignalBlocker blockTabs(tabs_);
        for (const std::string& title : plan.titles) {
            // The tab control only draws the tabs; the pages lie over it.
            auto* blank = new QWidget();
            blank->setAttribute(Qt::WA_TranslucentBackground);
            tabs_->addTab(blank, QString::fromStdString(title));
        }
        // Set while signals are blocked, so ApplyTabSelection is called explicitly at the end
        // instead.
        tabs_->setCurrentIndex(0);
    }
    cdTab_ = plan.cdTab;
    flashTab_ = plan.flashTab;

    // Pages sit inside the tab control's display area, just above it in the window order.
    const QRect area = tabs_->geometry();
    // Example: tabs at y 20 with a 25-pixel tab bar puts the pages at y 47, 8 pixels in from the
    // tab control's left edge.
    const int top = area.y() + tabs_->tabBar()->sizeHint().height() + 2;
    const QPoint pageAt(area.x() + 8, top);
    for (QWidget* page :
         {static_cast<QWidget*>(general_), static_cast<QWidget*>(cd_), static_cast<QWidget*>(vivev_)}) {
        page->move(pageAt);
        // raise puts each page above the tab control, so it is drawn over the control's empty
        // display area.
        page->raise();
    }

    // Runs before ApplyTabSelection, so the pages have their size text before Refresh is called on
    // them.
    FillGeneralList();
    ApplyTabSelection();
}

void CCorvelVivevDlg::FillGeneralList() {
    if (devices_.empty()) {
        return;
    }
    // The rows are read by kFlashSizeRow and kCdSizeRow, so Fill must return at least as many rows
    // as those indexes need.
    const auto rows = general_->Fill(devices_[selected_]);
    // The size rows also go to the pages that show them.
    vivev_->setSizeText(QString::fromStdString(rows[ui::kFlashSizeRow].value));
    cd_->setSizeText(QString::fromStdString(rows[ui::kCdSizeRow].value));
}

void CCorvelVivevDlg::ApplyTabSelection() {
    if (devices_.empty()) {
        return;
    }
    // Tab 0 always shows the general page. A page whose letter is 0 stays hidden on every tab, and
    // any page with a letter is refreshed on each tab change, whether it is shown or not.
    const int s = tabs_->currentIndex();
    const ui::TokenFacts& token = devices_[selected_];
    general_->setVisible(s == 0);
    if (token.letters.cd != 0) {
        cd_->setDriveLetter(token.letters.cd);
        cd_->Refresh();
        cd_->setVisible(s == cdTab_);
    } else {
        cd_->hide();
    }
    if (token.letters.flash != 0) {
        vivev_->setDriveLetter(token.letters.flash);
        vivev_->Refresh();
        vivev_->setVisible(s == flashTab_);
    } else {
        vivev_->hide();
    }
}

}  // namespace vivev::app
