// The main window wired exactly as vivev-gui wires it (the daemon's tokens, the real wrapper and the
// administrator check over PC/SC), offscreen, against a vivev-sim daemon and a private pcscd; only the
// user's answers come from a script. Results are judged by reading the token back through vivev-sim.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/main_dialog.h"
#include "app/program.h"
#include "device/string_table.h"
#include "platform/sim/socket_link.h"
#include "tests/fixtures/ui/shell_fakes.h"
#include "tests/support/sim_env.h"
#include "tests/support/window_on_host.h"
#include "ui/cd_page.h"
#include "ui/general_page.h"
#include "ui/report_list.h"
#include "ui/vivev_page.h"

namespace {

using vivev::test::runCommand;
using vivev::test::SimEnvironment;
namespace fs = std::filesystem;
using Ids = std::vector<std::uint32_t>;

// One vivev-sim environment and daemon serve every test of this fixture and of GuiLoadIso, which
// inherits it. Each test opens a fresh host and window, but the token's state carries over from
// one test to the next.
class GuiOverDaemon : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The null check stops GuiLoadIso's own suite setup from starting a second daemon. The
        // environment outlives each suite and is freed only by End.
        if (env_ == nullptr) {
            env_ = new SimEnvironment(VIVEV_SIM_EXE, VIVEV_EXE, 256);
            env_->startDaemon();
        }
    }
    // Called only from EndProcesses, after every suite has finished.
    static void End() {
        delete env_;
        env_ = nullptr;
    }

protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_NE(env_, nullptr);
        host_ = vivev::platform::sim::MakeDaemonHost();
        ASSERT_TRUE(window_.open(host_->host()));
        dialog_ = window_.dialog();
    }

    // The window is closed first, while the host it was opened on still exists.
    void TearDown() override {
        window_.close();
        host_.reset();
    }

    static fs::path path(const std::string& name) { return env_->path(name); }

    // EXPECT_EQ is used instead of ASSERT_EQ because gtest's ASSERT macros cannot be used in a
    // function that returns a value. The payload ends with the name, so each image's content
    // differs.
    static fs::path makeIso(const std::string& name) {
        const auto tree = path(name + "-tree");
        fs::create_directories(tree);
        std::ofstream(tree / "readme.txt") << "image " << name << " written through the window\n";
        std::ofstream(tree / "payload.bin", std::ios::binary) << std::string(300000, 'x') << name;
        const auto iso = path(name + ".iso");
        EXPECT_EQ(runCommand("genisoimage -quiet -o " + iso.string() + " " + tree.string()).status, 0);
        return iso;
    }

    // Static, so the static SetUpTestSuite and End can reach it.
    static inline SimEnvironment* env_ = nullptr;
    std::unique_ptr<vivev::platform::sim::SimHost> host_;
    vivev::test::WindowOnHost window_;
    // Members are initialised in declaration order, so window_ already exists when this reference
    // is bound to its prompt.
    vivev::ui::testing::ScriptedPrompt& prompt_ = window_.prompt();
    vivev::app::CCorvelVivevDlg* dialog_ = nullptr;
};

// gtest runs a global environment's TearDown once, after all tests, so the shared daemon is
// destroyed at the very end.
class EndProcesses : public ::testing::Environment {
public:
    void TearDown() override { GuiOverDaemon::End(); }
};
const auto* const kEndProcesses = ::testing::AddGlobalTestEnvironment(new EndProcesses);

TEST_F(GuiOverDaemon, TheDaemonsTokenIsListed) {
    ASSERT_EQ(dialog_->combo()->count(), 1);
    EXPECT_EQ(dialog_->general()->list()->value(0), "TV0000000001");
    EXPECT_EQ(dialog_->tabs()->count(), 3);
    EXPECT_TRUE(prompt_.messages.empty()) << ::testing::PrintToString(prompt_.ids());
}

TEST_F(GuiOverDaemon, FormatWithOkLeavesACleanVolume) {
    // The queued Ok answers the format confirmation. The test then requires that the first message
    // shown is 281 and that no message carries an error icon.
    dialog_->tabs()->setCurrentIndex(dialog_->flashTabIndex());
    prompt_.answers.push_back(vivev::device::MessageAnswer::Ok);
    QTest::mouseClick(dialog_->vivev()->formatButton(), Qt::LeftButton);
    ASSERT_FALSE(prompt_.ids().empty());
    EXPECT_EQ(prompt_.ids().front(), 281u);
    for (const auto& m : prompt_.messages) {
        EXPECT_NE(m.icon, vivev::device::MessageIcon::Error) << m.text;
    }
    // The disk is read back through vivev-sim rather than trusting the window's own report.
    const auto fsck = vivev::test::fsckFirstPartition(env_->dump("disk", "gui-disk.img"), path(""));
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

struct LoadCase {
    const char* name;
    const char16_t* pin;
    Ids messages;
    bool written;
};

class GuiLoadIso : public GuiOverDaemon, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(GuiLoadIso, WritesTheImageOnlyWithTheAdministratorPin) {
    const auto iso = makeIso(std::string("gui-") + GetParam().name);
    // This snapshot is compared only in the case where nothing should be written.
    const auto before = env_->dump("cd", "gui-cd-before.img");
    dialog_->tabs()->setCurrentIndex(dialog_->cdTabIndex());
    prompt_.file = iso.string();
    prompt_.pin = std::u16string(GetParam().pin);
    QTest::mouseClick(dialog_->cd()->loadIsoButton(), Qt::LeftButton);
    EXPECT_EQ(prompt_.ids(), GetParam().messages);

    const auto after = env_->dump("cd", "gui-cd-after.img");
    if (GetParam().written) {
        // Only as many bytes as the ISO holds are compared, so whatever follows the image in the
        // partition dump is ignored.
        EXPECT_EQ(runCommand("cmp -s -n " + std::to_string(fs::file_size(iso)) + " " + iso.string() + " " +
                             after.string())
                      .status,
                  0);
    } else {
        // With a wrong PIN, the whole partition must be byte-identical to its state before the
        // click.
        EXPECT_EQ(runCommand("cmp -s " + before.string() + " " + after.string()).status, 0);
    }
}

// The lambda names each instance after LoadCase::name, giving the test names WrongPin and
// RightPin.
INSTANTIATE_TEST_SUITE_P(
    Pins, GuiLoadIso,
    ::testing::Values(LoadCase{"WrongPin", u"00000000", {vivev::device::IDS_PIN_WRONG}, false},
                      LoadCase{"RightPin", u"87654321", {vivev::device::IDS_SUCCESS}, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
