// The main window wired as vivev-gui wires it on Linux (the real-machine backend), offscreen, with a
// token in a umockdev testbed: it lists the token and formats its flash partition.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/main_dialog.h"
#include "app/program.h"
#include "platform/linux/linux_host.h"
#include "sim/firmware/virtual_token.h"
#include "tests/fixtures/ui/shell_fakes.h"
#include "tests/integration/linux_device/mock_udisks.h"
#include "tests/integration/linux_device/token_testbed.h"
#include "tests/support/sim_env.h"
#include "tests/support/window_on_host.h"
#include "ui/cd_page.h"
#include "ui/general_page.h"
#include "ui/report_list.h"
#include "ui/vivev_page.h"

namespace {

namespace vsim = vivev::sim;

// Builds the real Linux machine host and opens the main dialog on it offscreen. One virtual token
// is plugged into a TokenTestbed before the window opens, so the first enumeration already finds
// it. Tests drive the dialog with QTest clicks, feed answers through the ScriptedPrompt queue and
// check the messages it recorded. prompt_ binds to window_'s prompt, which works because window_
// is declared before it. TearDown closes the window before the machine and the testbed go, so the
// dialog never outlives the host it was opened on. The model has 512 MiB of flash and 128 MiB of
// CD-ROM, with the sector counts written out.
class GuiOnLinuxMachine : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VIVEV_SIM_SOCKET");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vivev-test-bus", 1);
        vsim::TokenModel model;
        model.serial = "TV0000000901";
        model.flashSectors = 512 * 2048;
        model.cdSectors = 128 * 2048;
        token_ = std::make_unique<vsim::VirtualToken>(model);
        testbed_ = std::make_unique<vivev::test::TokenTestbed>();
        testbed_->plug(*token_);
        machine_ = std::make_unique<vivev::platform::linux_host::LinuxMachine>();
        // A fatal failure in SetUp skips the test body, so dialog_ is used only after the window
        // opened.
        ASSERT_TRUE(window_.open(machine_->host()));
        dialog_ = window_.dialog();
    }

    void TearDown() override {
        window_.close();
        // The machine is released before the testbed, whose destructor removes the token's
        // devices.
        machine_.reset();
        testbed_.reset();
    }

    vivev::test::TempDir dir_;
    std::unique_ptr<vsim::VirtualToken> token_;
    std::unique_ptr<vivev::test::TokenTestbed> testbed_;
    std::unique_ptr<vivev::platform::linux_host::LinuxMachine> machine_;
    vivev::test::WindowOnHost window_;
    vivev::ui::testing::ScriptedPrompt& prompt_ = window_.prompt();
    vivev::app::CCorvelVivevDlg* dialog_ = nullptr;
};

// One combo entry, the token's serial in row 0 of the general page's list, and no message shown
// while the window opened.
TEST_F(GuiOnLinuxMachine, ListsTheToken) {
    ASSERT_EQ(dialog_->combo()->count(), 1);
    EXPECT_EQ(dialog_->general()->list()->value(0), "TV0000000901");
    EXPECT_TRUE(prompt_.messages.empty()) << ::testing::PrintToString(prompt_.ids());
}

TEST_F(GuiOnLinuxMachine, FormatsTheFlashPartition) {
    dialog_->tabs()->setCurrentIndex(dialog_->flashTabIndex());
    // One Ok is queued for the question that format asks. The first recorded message id must be
    // 281, and no message may carry the error icon.
    prompt_.answers.push_back(vivev::device::MessageAnswer::Ok);
    QTest::mouseClick(dialog_->vivev()->formatButton(), Qt::LeftButton);
    ASSERT_FALSE(prompt_.ids().empty());
    EXPECT_EQ(prompt_.ids().front(), 281u);
    for (const auto& m : prompt_.messages) {
        EXPECT_NE(m.icon, vivev::device::MessageIcon::Error) << m.text;
    }
    // The disk unit read back through the token, judged by fsck.fat.
    const auto image = vivev::test::DumpUnit(*token_, 0, dir_.path() / "disk.img");
    const auto fsck = vivev::test::fsckFirstPartition(image, dir_.path());
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

// The combo line and the page texts keep their wording; the nodes and the mount point are tips.
TEST_F(GuiOnLinuxMachine, NodesAndMountPointAreTipsOfTheComboAndTheSizeLists) {
    // The partition and the mock bus appear after the window opened, so refresh is clicked to
    // enumerate again and pick up the node and mount point.
    const std::string partition = testbed_->addPartition(0, 0);
    const std::string cdNode = testbed_->blockNode(0, 1);
    vivev::test::MockUDisks udisks(dir_.path());
    const std::string mountPoint = (dir_.path() / "VIVEV").string();
    std::filesystem::create_directory(mountPoint);
    udisks.addFilesystem(partition, mountPoint, false);
    QTest::mouseClick(dialog_->refreshButton(), Qt::LeftButton);

    // The visible combo text must hold no /dev/ path. The nodes live only in the tooltip, which
    // must also be set as the item's ToolTipRole data.
    const QString line = dialog_->combo()->itemText(0);
    EXPECT_FALSE(line.contains(QStringLiteral("/dev/"))) << line.toStdString();
    const std::string comboTip = dialog_->combo()->toolTip().toStdString();
    EXPECT_NE(comboTip.find(cdNode), std::string::npos) << comboTip;
    EXPECT_NE(comboTip.find(partition + " (" + mountPoint + ")"), std::string::npos) << comboTip;
    EXPECT_EQ(dialog_->combo()->itemData(0, Qt::ToolTipRole).toString().toStdString(), comboTip);

    dialog_->tabs()->setCurrentIndex(dialog_->flashTabIndex());
    auto* flashList = dialog_->vivev()->list();
    // The flash size list's tip is exactly "partition (mount)" and is repeated on cell (1, 1). The
    // CD-ROM list's tip is the bare node, because no file system is registered for it.
    EXPECT_EQ(flashList->toolTip().toStdString(), partition + " (" + mountPoint + ")");
    EXPECT_EQ(flashList->item(1, 1)->toolTip(), flashList->toolTip());
    dialog_->tabs()->setCurrentIndex(dialog_->cdTabIndex());
    EXPECT_EQ(dialog_->cd()->list()->toolTip().toStdString(), cdNode);
}

}  // namespace
