// The main window over the real wrapper and API, on a simulated host with virtual tokens.

#include <unistd.h>

#include "app/phi_shell_device.h"
#include "device/phi_token.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/sim/sim_host.h"
#include "sim/firmware/virtual_token.h"
#include "tests/gui/shell/gui_fixture.h"

namespace vivev::gui_testing {
namespace {

class SimTokenTest : public ::testing::Test {
protected:
    SimTokenTest() : scope_(prompt_) {
        device::SetApplicationTitle("vivev-gui");
        host_.host().namedObjects = &namedObjects_;
        device::CPhiToken::StSetHost(host_.host());
    }

    void Open() {
        dialog_ = std::make_unique<app::CCorvelVivevDlg>(context_,
                                                         [this](int code) { exitCodes_.push_back(code); });
        dialog_->show();
    }

    ui::testing::ScriptedPrompt prompt_;
    ui::testing::PromptScope scope_;
    platform::posix::PosixNamedObjects namedObjects_{".guitest" + std::to_string(::getpid())};
    platform::sim::SimHost host_;
    app::CPhiShellDevice device_;
    ui::testing::FakeAdminCheck check_;
    ui::StdImageFiles files_;
    ui::ShellContext context_{device_, check_, files_, host_.host().fileSystem, host_.host().system};
    std::vector<int> exitCodes_;
    std::unique_ptr<app::CCorvelVivevDlg> dialog_;
};

TEST_F(SimTokenTest, OneSimulatedTokenIsListedWithItsFacts) {
    sim::TokenModel model;
    model.serial = "TV0000000042";
    sim::VirtualToken token(model);
    host_.addToken(token);
    Open();
    ASSERT_TRUE(exitCodes_.empty()) << ::testing::PrintToString(prompt_.ids());
    ASSERT_EQ(dialog_->combo()->count(), 1);
    const std::vector<char> letters = host_.lettersOf(0);
    const auto& listed = dialog_->devices().at(0).letters;
    EXPECT_NE(listed.cd, 0);
    EXPECT_NE(listed.flash, 0);
    EXPECT_EQ(dialog_->combo()->itemText(0).toStdString(), ui::ComboLineText(listed));
    ui::ReportList* info = dialog_->general()->list();
    ASSERT_EQ(info->rowCount(), 7);
    EXPECT_EQ(info->value(0), "TV0000000042");
    EXPECT_EQ(info->value(1), "Tessora");
    EXPECT_EQ(info->value(2), "128");
    EXPECT_EQ(info->value(4), "HID");
    EXPECT_EQ(info->value(6), "0101_2f1a");
    EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(SimTokenTest, NoSimulatedTokenShowsTheNoDeviceText) {
    Open();
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_TRUE(dialog_->noDeviceText()->isVisible());
    EXPECT_EQ(dialog_->combo()->count(), 0);
}

}  // namespace
}  // namespace vivev::gui_testing
