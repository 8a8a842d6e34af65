/*
 * Checks what the main window shows for different token sets, how it rebuilds on a token switch or
 * refresh, and how Return and Escape act. It also checks that API failures report a message and
 * end through the recorded exit callback, and it covers the about box and the single-instance
 * lock. Each test fills the fakes first and then builds the window, so construction reads that
 * set.
 */
#include <QAction>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "app/single_instance.h"
#include "tests/gui/shell/gui_fixture.h"
#include "ui/about_dlg.h"

namespace vivev::gui_testing {
namespace {

using MainWindowTest = ShellFixture;

TEST_F(MainWindowTest, NoTokenShowsOnlyTheNoDeviceTextAndTheControls) {
    Open();
    EXPECT_EQ(dlg().windowTitle(), "Утилита Tessora Vivev");
    EXPECT_TRUE(dlg().noDeviceText()->isVisible());
    EXPECT_EQ(dlg().noDeviceText()->text(), "Не найдены подключенные устройства");
    EXPECT_FALSE(dlg().tabs()->isVisible());
    EXPECT_FALSE(dlg().general()->isVisible());
    EXPECT_FALSE(dlg().cd()->isVisible());
    EXPECT_FALSE(dlg().vivev()->isVisible());
    EXPECT_TRUE(dlg().combo()->isVisible());
    EXPECT_EQ(dlg().combo()->count(), 0);
    EXPECT_TRUE(dlg().refreshButton()->isVisible());
    EXPECT_TRUE(dlg().closeButton()->isVisible());
    EXPECT_TRUE(prompt_.messages.empty());
    SaveScreenshot(&dlg(), QStringLiteral("main_no_device"));
}

TEST_F(MainWindowTest, OneTokenShowsItsTabsAndPages) {
    device_.AddToken('E', 'F', 'E');
    // 150ull << 20 is 157,286,400 bytes; the flash page later shows it as "150".
    fs_.freeBytes['F'] = 150ull << 20;
    fs_.labels['F'] = u"ФЛЕШКА";
    // No free space on E, so the CD page's second row reads "0".
    fs_.freeBytes['E'] = 0;
    Open();
    EXPECT_EQ(dlg().combo()->itemText(0), "TessoraVivev( E - CD-диск, F - Съемный диск )");
    EXPECT_EQ(TabTitles(), (QStringList{"Устройство", "CD (E:)", "Vivev (F:)"}));
    EXPECT_EQ(dlg().cdTabIndex(), 1);
    EXPECT_EQ(dlg().flashTabIndex(), 2);
    EXPECT_FALSE(dlg().noDeviceText()->isVisible());
    EXPECT_TRUE(dlg().general()->isVisible());
    EXPECT_FALSE(dlg().cd()->isVisible());
    EXPECT_FALSE(dlg().vivev()->isVisible());

    ui::ReportList* info = dlg().general()->list();
    // The device page always lists seven rows for a token, here and for a flash-only token.
    ASSERT_EQ(info->rowCount(), 7);
    EXPECT_EQ(info->label(0), "Серийный номер");
    EXPECT_EQ(info->value(0), "TVE0001234");
    EXPECT_EQ(info->value(2), "100");
    EXPECT_EQ(info->value(3), "200");
    EXPECT_EQ(info->value(4), "CCID");
    EXPECT_EQ(info->value(6), "01a_2b3c");
    SaveScreenshot(&dlg(), QStringLiteral("tab_device"));

    dlg().tabs()->setCurrentIndex(1);
    EXPECT_TRUE(dlg().cd()->isVisible());
    EXPECT_FALSE(dlg().general()->isVisible());
    EXPECT_EQ(dlg().cd()->list()->label(0), "Размер CD (в Mб)");
    EXPECT_EQ(dlg().cd()->list()->value(0), "100");
    EXPECT_EQ(dlg().cd()->list()->value(1), "0");
    SaveScreenshot(&dlg(), QStringLiteral("tab_cd"));

    dlg().tabs()->setCurrentIndex(2);
    EXPECT_TRUE(dlg().vivev()->isVisible());
    EXPECT_FALSE(dlg().cd()->isVisible());
    EXPECT_EQ(dlg().vivev()->list()->value(0), "200");
    EXPECT_EQ(dlg().vivev()->list()->value(1), "150");
    EXPECT_EQ(dlg().vivev()->labelEdit()->text(), "ФЛЕШКА");
    SaveScreenshot(&dlg(), QStringLiteral("tab_vivev"));
    EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(MainWindowTest, FlashOnlyTokenGetsTheFlashTabAtIndexOne) {
    // A zero third letter gives no CD tab, so the flash tab moves to index 1.
    device_.AddToken('F', 'F', 0);
    Open();
    EXPECT_EQ(TabTitles(), (QStringList{"Устройство", "Vivev (F:)"}));
    EXPECT_EQ(dlg().flashTabIndex(), 1);
    ASSERT_EQ(dlg().general()->list()->rowCount(), 7);
    dlg().tabs()->setCurrentIndex(1);
    EXPECT_TRUE(dlg().vivev()->isVisible());
    EXPECT_FALSE(dlg().cd()->isVisible());
}

TEST_F(MainWindowTest, TwoTokensThenRefreshAfterTheSecondIsRemoved) {
    device_.AddToken('E', 'F', 'E');
    device_.AddToken('G', 'H', 'G');
    Open();
    ASSERT_EQ(dlg().combo()->count(), 2);
    EXPECT_EQ(dlg().combo()->itemText(1), "TessoraVivev( G - CD-диск, H - Съемный диск )");

    dlg().tabs()->setCurrentIndex(2);
    // Counted from here, so only the list done by the switch is measured.
    const int listsBefore = device_.listCalls;
    dlg().combo()->setCurrentIndex(1);              // as the user picks it
    EXPECT_EQ(device_.listCalls, listsBefore + 1);  // every token is read again
    EXPECT_EQ(dlg().selectedIndex(), 1u);
    EXPECT_EQ(TabTitles(), (QStringList{"Устройство", "CD (G:)", "Vivev (H:)"}));
    // The switch rebuilds the tabs and goes back to the first one, although tab 2 was current.
    EXPECT_EQ(dlg().tabs()->currentIndex(), 0);
    EXPECT_EQ(dlg().general()->list()->value(0), "TVG0001234");

    // The second token is gone, so the selected index 1 no longer exists; refresh must fall back
    // to 0.
    device_.tokens.pop_back();
    QTest::mouseClick(dlg().refreshButton(), Qt::LeftButton);
    EXPECT_EQ(dlg().selectedIndex(), 0u);
    EXPECT_EQ(dlg().combo()->count(), 1);
    EXPECT_EQ(dlg().combo()->currentIndex(), 0);
    EXPECT_EQ(TabTitles(), (QStringList{"Устройство", "CD (E:)", "Vivev (F:)"}));
    EXPECT_EQ(dlg().general()->list()->value(0), "TVE0001234");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor is gone again
}

TEST_F(MainWindowTest, EnterRefreshesAndEscapeCloses) {
    device_.AddToken('E', 'F', 'E');
    Open();
    const int before = device_.listCalls;
    // Return is taken as refresh, not as accepting the dialog, so the window stays visible.
    QTest::keyClick(&dlg(), Qt::Key_Return);
    EXPECT_EQ(device_.listCalls, before + 1);
    EXPECT_TRUE(dlg().isVisible());
    QTest::keyClick(&dlg(), Qt::Key_Escape);
    EXPECT_FALSE(dlg().isVisible());
    EXPECT_EQ(dlg().result(), QDialog::Rejected);
}

TEST_F(MainWindowTest, ApiFailuresShowTheirMessageAndEndTheProcess) {
    device_.failures["Initialize"] = ui::testing::ThrowApi(75);
    // Built without Open, because the constructor itself reports the failure and calls the exit
    // callback.
    dialog_ =
        std::make_unique<app::CCorvelVivevDlg>(context_, [this](int code) { exitCodes_.push_back(code); });
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_API_INIT_ERROR});
    // Even a failed start records exit code 0.
    EXPECT_EQ(exitCodes_, std::vector<int>{0});
    EXPECT_FALSE(dlg().sessionOpen());
    dialog_.reset();
    // Initialize failed, so no session was opened and none is closed.
    EXPECT_EQ(device_.closeCalls, 0);

    prompt_.messages.clear();
    exitCodes_.clear();
    device_.failures.clear();
    device_.AddToken('E', 'F', 'E');
    Open();
    // The failure is armed after Open, so the first read succeeds and only the refresh fails.
    device_.failures["ReadFacts:E"] = ui::testing::ThrowApi(21);
    QTest::mouseClick(dlg().refreshButton(), Qt::LeftButton);
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_DEVICE_SEARCH_ERROR});
    EXPECT_EQ(prompt_.messages[0].icon, device::MessageIcon::Error);
    EXPECT_EQ(exitCodes_, std::vector<int>{0});
    dialog_.reset();
    EXPECT_EQ(device_.closeCalls, 1);  // the session is closed with the window
}

TEST_F(MainWindowTest, AboutBoxFromTheWindowMenu) {
    Open();
    auto* about = dlg().findChild<QAction*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), "&О программе Tessora Vivev...");
    EXPECT_EQ(about->data().toInt(), 0x10);
    // The zero-delay timer fires inside the modal loop that trigger() starts, so it finds the
    // about box and ends that loop.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "О программе Tessora Vivev...");
        SaveScreenshot(box, QStringLiteral("about"));
        box->accept();
    });
    about->trigger();
}

TEST_F(MainWindowTest, SecondStartAsksTheFirstToComeForward) {
    // The process id in the key keeps parallel test runs from sharing one lock.
    const QString key = QStringLiteral("vivev-gui-test-%1").arg(QCoreApplication::applicationPid());
    app::SingleInstance first(key);
    ASSERT_TRUE(first.Claim(1, 100));
    QSignalSpy activated(&first, &app::SingleInstance::activationRequested);
    app::SingleInstance second(key);
    // The second claim fails while the first holds the key, and the first is asked to come
    // forward.
    EXPECT_FALSE(second.Claim(3, 100));
    // The request may already have arrived during Claim, before the spy waits. In that case wait()
    // times out while count() is already 1.
    EXPECT_TRUE(activated.wait(2000) || activated.count() == 1);
}

TEST_F(MainWindowTest, ALockThatCannotBeMadeEndsStartUpAtOnce) {
    // The lock file's folder does not exist: no other instance holds anything, so waiting for
    // one (1000 attempts, 500 ms apart) would only hang the start.
    app::SingleInstance instance(
        QStringLiteral("no-such-folder-%1/vivev").arg(QCoreApplication::applicationPid()));
    QElapsedTimer timer;
    timer.start();
    // 1000 attempts 500 ms apart would take about 500,000 ms; the claim must give up well under
    // 5,000 ms.
    EXPECT_FALSE(instance.Claim(1000, 500));
    EXPECT_LT(timer.elapsed(), 5000);
}

}  // namespace
}  // namespace vivev::gui_testing
