// The command-line tool on the real-machine backend, against tokens in a umockdev testbed: udev
// discovery, SG_IO, hidraw and usbfs requests reach an in-process virtual token through the
// testbed's handlers, exactly as they would reach a token through the kernel.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/string_table.h"
#include "sim/firmware/virtual_token.h"
#include "tests/integration/linux_device/mock_udisks.h"
#include "tests/integration/linux_device/token_testbed.h"
#include "tests/support/fat_check.h"
#include "tests/support/pcsc_cards.h"
#include "tests/support/program_objects.h"
#include "tests/support/sim_env.h"

namespace {

using namespace std::chrono_literals;
using vivev::test::CommandOutput;
using vivev::test::MockUDisks;
using vivev::test::TokenTestbed;
namespace vsim = vivev::sim;

// Runs the built vivev binary as a child process against virtual tokens that a TokenTestbed
// exposes through umockdev, then judges its exit status, its merged text or JSON output, and the
// token's contents read back directly with DumpUnit. The LinuxDevice fixture points the system bus
// at a socket that does not exist, so UDisks2 is missing unless a test builds a MockUDisks, which
// points the variable at its own bus. Each test plugs its tokens and registers its file systems
// before it runs vivev, because every run is a fresh process that discovers the devices anew.
// LinuxDevicePlaces adds a helper that reads the flash unit's label back with mtools.
constexpr std::uint64_t kMiB = 2048;  // 512-byte sectors

// Builds a model with the given serial and all other fields at TokenModel's defaults. With kMiB at
// 2048 sectors of 512 bytes, the flash unit is 512 * 2048 = 1,048,576 sectors (512 MiB) and the
// CD-ROM unit is 128 MiB.
vsim::TokenModel smallModel(const std::string& serial) {
    vsim::TokenModel m;
    m.serial = serial;
    m.flashSectors = 512 * kMiB;
    m.cdSectors = 128 * kMiB;
    return m;
}

// The user the tests run vivev as when it must not open the nodes (setpriv, below).
constexpr uid_t kNobody = 65534;

// Members are destroyed in the reverse of their declaration order. So testbed_ goes first,
// removing the tokens' devices, then dir_, and then the two ProgramObjects.
class LinuxDevice : public ::testing::Test {
protected:
    // Both variables are inherited by every vivev child that a test starts. A MockUDisks built
    // later in the test overwrites DBUS_SYSTEM_BUS_ADDRESS with the address of its private bus.
    void SetUp() override {
        // The real machine, with no UDisks2 reachable unless a test starts one.
        ::unsetenv("VIVEV_SIM_SOCKET");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vivev-test-bus", 1);
        // The TokenTestbed constructor throws unless LD_PRELOAD holds umockdev's preload library,
        // so the whole suite has to be started under umockdev-wrapper.
        testbed_ = std::make_unique<TokenTestbed>();
    }

    // Runs the binary through the shell with standard error merged into the text. timeout sends
    // TERM after 120 s and KILL 5 s later, so a hung child ends with timeout's status instead of
    // stalling the suite.
    CommandOutput vivev(const std::string& args) {
        return vivev::test::runCommand("timeout -k 5 120 " + std::string(VIVEV_EXE) + " " + args + " 2>&1");
    }
    // Standard error is merged, so advice can come before the JSON. Parsing therefore starts at
    // the first '{', and output with no brace gives back an empty (null) json rather than a parse
    // exception.
    nlohmann::json listJson() {
        const auto out = vivev("list --json");
        EXPECT_EQ(out.status, 0) << out.text;
        const auto brace = out.text.find('{');
        return brace == std::string::npos ? nlohmann::json{} : nlohmann::json::parse(out.text.substr(brace));
    }

    // Reads unit `lun` straight from the virtual token, without going through vivev, into a file
    // in the test's folder. `limit` caps the bytes read, so the default copies the whole unit.
    std::filesystem::path dump(vsim::VirtualToken& token, std::uint8_t lun, const std::string& name,
                               std::uint64_t limit = UINT64_MAX) {
        return vivev::test::DumpUnit(token, lun, dir_.path() / name, limit);
    }

    // First, so that they go last: the lock objects vivev made in its user's scope, as root and as
    // nobody, are removed after each test.
    vivev::test::ProgramObjects ownObjects_;
    vivev::test::ProgramObjects nobodysObjects_{kNobody};
    // Holds dumps, ISO trees, PIN files and mount points. Tests that run vivev as nobody open it
    // to mode 0755.
    vivev::test::TempDir dir_;
    std::unique_ptr<TokenTestbed> testbed_;
};

// The keyboard and the unrelated disk are plugged first, so they take the lower port, device, disk
// and hidraw numbers. Only the token may be listed, in both the JSON and the plain form.
TEST_F(LinuxDevice, ListsTheTokenAndIgnoresAnUnrelatedDiskAndKeyboard) {
    vsim::VirtualToken token(smallModel("TV0000000101"));
    testbed_->plugKeyboard();
    testbed_->plugUnrelatedDisk();
    testbed_->plug(token);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["serial"], "TV0000000101");
    EXPECT_EQ(list["tokens"][0]["interface"], "HID");
    EXPECT_EQ(list["tokens"][0]["vid"], "2f1a");

    const auto plain = vivev("list");
    EXPECT_EQ(plain.status, 0) << plain.text;
    EXPECT_NE(plain.text.find("TV0000000101"), std::string::npos) << plain.text;
}

// The expected sentence is English only because of --lang en. Exit status 3 is the one list gives
// when it finds no token.
TEST_F(LinuxDevice, NoTokenSaysSoAndExitsThree) {
    testbed_->plugUnrelatedDisk();
    const auto out = vivev("--lang en list");
    EXPECT_EQ(out.status, 3) << out.text;
    EXPECT_NE(out.text.find("no token is plugged in"), std::string::npos) << out.text;
}

// A user without the rule: the unit nodes do not open for them, and the tool names the nodes and the
// rule instead of a silent "no device". Run as "nobody", which needs root.
TEST_F(LinuxDevice, NodesWithoutPermissionAreNamedWithTheRule) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs vivev as another user, which needs root";
    }
    vsim::VirtualToken token(smallModel("TV0000000151"));
    testbed_->plug(token);
    // Index 0 is the token. Every one of its block and sg nodes gets mode 0, while the rest of the
    // testbed tree is opened to all users, so nobody can still reach the hidraw and usbfs nodes.
    testbed_->denyUnitNodesToOthers(0);
    ::chmod(dir_.path().c_str(), 0755);
    // setpriv switches to nobody's uid and gid and drops supplementary groups. The exit status is
    // not checked, only that the text names unit 0's block node, the rule file and the udevadm
    // command.
    const auto out = vivev::test::runCommand("cd / && setpriv --reuid=" + std::to_string(kNobody) +
                                             " --regid=" + std::to_string(kNobody) + " --clear-groups " +
                                             std::string(VIVEV_EXE) + " --lang en list 2>&1");
    EXPECT_NE(out.text.find(testbed_->blockNode(0, 0) + " (block): permission denied"), std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("70-vivev-token.rules"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("udevadm trigger"), std::string::npos) << out.text;
}

// Without the rule the HID road remains. An older-family token is listed there, with its mount point
// from UDisks2; a new-family token's partition table cannot be read on the HID interface, so its
// listing fails after the advice, as it does for a user without administrator rights elsewhere.
TEST_F(LinuxDevice, WithoutTheRuleAnOlderFamilyTokenIsListedWithItsMountPoint) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs vivev as another user, which needs root";
    }
    auto model = smallModel("TV0000000152");
    model.family = vsim::Family::Older;  // type 21 there: CD-ROM unit 0, flash unit 1
    vsim::VirtualToken token(model);
    testbed_->plug(token);
    testbed_->denyUnitNodesToOthers(0);
    ::chmod(dir_.path().c_str(), 0755);
    // With everyone set, the bus gets a policy file that lets nobody's process connect. Under the
    // stock session configuration only this user could reach it.
    MockUDisks udisks(dir_.path(), true);
    const auto mountPoint = dir_.path() / "VIVEV";
    std::filesystem::create_directory(mountPoint);
    // The file system is registered on unit 1's block node, the flash unit in this family. The
    // listing must report exactly that node and that mount point.
    udisks.addFilesystem(testbed_->blockNode(0, 1), mountPoint.string(), false);

    const auto out = vivev::test::runCommand("cd / && setpriv --reuid=" + std::to_string(kNobody) +
                                             " --regid=" + std::to_string(kNobody) + " --clear-groups " +
                                             std::string(VIVEV_EXE) + " list --json");
    ASSERT_EQ(out.status, 0) << out.text;
    // The advice about the nodes comes first, on standard error.
    ASSERT_NE(out.text.find('{'), std::string::npos) << out.text;
    const auto list = nlohmann::json::parse(out.text.substr(out.text.find('{')));
    ASSERT_EQ(list["tokens"].size(), 1u) << out.text;
    EXPECT_EQ(list["tokens"][0]["serial"], "TV0000000152");
    EXPECT_EQ(list["tokens"][0]["flashNode"], testbed_->blockNode(0, 1));
    EXPECT_EQ(list["tokens"][0]["flashMount"], mountPoint.string());
}

// Tokens are listed in plug order. Passing the second token's flash letter to info shows that a
// letter selects that token and not the first.
TEST_F(LinuxDevice, TwoTokens) {
    vsim::VirtualToken first(smallModel("TV0000000201")), second(smallModel("TV0000000202"));
    testbed_->plug(first);
    testbed_->plug(second);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 2u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["serial"], "TV0000000201");
    EXPECT_EQ(list["tokens"][1]["serial"], "TV0000000202");
    const std::string flash = list["tokens"][1]["flash"];
    const auto info = vivev("info " + flash + " --json");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("TV0000000202"), std::string::npos) << info.text;
}

// info with no argument works on the only token. After format, unit 0 is dumped directly from the
// token and fsck.fat judges its first partition, so the check does not rely on vivev's own
// reading.
TEST_F(LinuxDevice, InfoAndFormat) {
    vsim::VirtualToken token(smallModel("TV0000000301"));
    testbed_->plug(token);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    const std::string flash = list["tokens"][0]["flash"];
    const auto info = vivev("info --json");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("TV0000000301"), std::string::npos) << info.text;

    const auto formatted = vivev("format " + flash + " --label LINUX --yes");
    ASSERT_EQ(formatted.status, 0) << formatted.text;
    const auto fsck = vivev::test::fsckFirstPartition(dump(token, 0, "disk.img"), dir_.path());
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

// unplug drops the node targets and removes the token's devices, so the remembered letter reaches
// nothing. Any nonzero status passes.
TEST_F(LinuxDevice, TokenRemovedBeforeTheCommandIsNoSuccess) {
    vsim::VirtualToken token(smallModel("TV0000000401"));
    testbed_->plug(token);
    const std::string flash = listJson()["tokens"][0]["flash"];
    testbed_->unplug(0);
    const auto formatted = vivev("format " + flash + " --yes");
    EXPECT_NE(formatted.status, 0) << formatted.text;
}

// The switch happens inside the token. The testbed's sync after that request re-enumerates it, and
// the hidraw device is left out because the token is no longer in HID mode. --wait keeps vivev
// running until it is back, so the next list sees CCID.
TEST_F(LinuxDevice, InterfaceSwitchReEnumerates) {
    vsim::VirtualToken token(smallModel("TV0000000501"));
    testbed_->plug(token);
    const std::string flash = listJson()["tokens"][0]["flash"];
    const auto switched = vivev("interface " + flash + " --switch ccid --wait");
    ASSERT_EQ(switched.status, 0) << switched.text;
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Ccid);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["interface"], "CCID");
}

// The two CD-ROM operations need the administrator PIN, checked on the token's card in a private
// pcscd; the image is judged by cmp, the new size after the token's re-enumeration.
TEST_F(LinuxDevice, WriteIsoVerifiedAndCdResizedWithTheAdministratorPin) {
    // A private pcscd with a card in reader 0 checks the administrator PIN that write-iso and
    // resize-cd ask for.
    vivev::testsupport::PcscWithCards pcsc;
    pcsc.insert(0, {});
    vsim::VirtualToken token(smallModel("TV0000000551"));
    testbed_->plug(token);
    const std::string cd = listJson()["tokens"][0]["cd"];
    const auto tree = dir_.path() / "tree";
    std::filesystem::create_directories(tree);
    // About 700,000 bytes of payload make the ISO span hundreds of 2048-byte sectors, so the write
    // runs over many commands.
    std::ofstream(tree / "payload.bin", std::ios::binary) << std::string(700000, 'v') << "end";
    const auto iso = dir_.path() / "image.iso";
    ASSERT_EQ(vivev::test::runCommand("genisoimage -quiet -o '" + iso.string() + "' '" + tree.string() + "'")
                  .status,
              0);
    const auto pin = dir_.path() / "pin";
    // The PIN ends with a newline and reaches --pin-stdin through shell redirection of this file.
    std::ofstream(pin) << vivev::testsupport::kAdminPin << "\n";

    const auto written =
        vivev("write-iso " + cd + " '" + iso.string() + "' --verify --pin-stdin < '" + pin.string() + "'");
    ASSERT_EQ(written.status, 0) << written.text;
    const auto size = std::filesystem::file_size(iso);
    // Unit 1 is the CD-ROM here. The limit rounds the ISO size up to whole 2048-byte sectors, so
    // 707,000 bytes gives 346 sectors, or 708,608 bytes. cmp -n then compares only the ISO's own
    // length, so padding after it does not count.
    const auto back = dump(token, 1, "cd.img", (size + 2047) / 2048 * 2048);
    EXPECT_EQ(vivev::test::runCommand("cmp -n " + std::to_string(size) + " '" + iso.string() + "' '" +
                                      back.string() + "'")
                  .status,
              0);

    // 256 is the new CD-ROM size in MiB, as the cdSizeMiB check below shows.
    const auto resized = vivev("resize-cd " + cd + " 256 --yes --pin-stdin < '" + pin.string() + "'");
    ASSERT_EQ(resized.status, 0) << resized.text;
    // replug makes the token re-enumerate and the testbed follow it, so info reads the size from a
    // fresh enumeration.
    testbed_->replug(0);
    const auto info = vivev("info --json");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_EQ(nlohmann::json::parse(info.text.substr(info.text.find('{')))["cdSizeMiB"], 256) << info.text;
}

TEST_F(LinuxDevice, TokenVanishingDuringTheFormatIsAnError) {
    vsim::VirtualToken token(smallModel("TV0000000601"));
    testbed_->plug(token);
    const std::string flash = listJson()["tokens"][0]["flash"];
    // The fault matches commands by the WRITE(10) opcode with skip 2 and makes the token vanish
    // mid-transfer. Whichever write it hits, format must end nonzero.
    vsim::Fault vanish;
    vanish.cdbPrefix = {0x2A};  // WRITE(10)
    vanish.skip = 2;
    vanish.action = vsim::FaultAction::VanishMidTransfer;
    token.injectFault(vanish);
    const auto formatted = vivev("format " + flash + " --yes");
    EXPECT_NE(formatted.status, 0) << formatted.text;
    // The success string is looked up with LoadString in the default language and must not appear
    // anywhere in the output.
    EXPECT_EQ(formatted.text.find(vivev::device::LoadString(vivev::device::IDS_SUCCESS)), std::string::npos)
        << formatted.text;
}

// The file system is mounted and not busy. Format must make exactly one Unmount and one Mount call
// through UDisks2, counted from the mock's record of calls.
TEST_F(LinuxDevice, MountedVolumeIsUnmountedThroughUDisksAndMountedAgain) {
    vsim::VirtualToken token(smallModel("TV0000000701"));
    testbed_->plug(token);
    MockUDisks udisks(dir_.path());
    const auto mountPoint = dir_.path() / "mnt";
    std::filesystem::create_directory(mountPoint);
    udisks.addFilesystem(testbed_->blockNode(0, 0), mountPoint.string(), false);
    const std::string flash = listJson()["tokens"][0]["flash"];
    const auto formatted = vivev("format " + flash + " --yes");
    ASSERT_EQ(formatted.status, 0) << formatted.text;
    EXPECT_EQ(udisks.calls(testbed_->blockNode(0, 0), "Unmount"), 1);
    EXPECT_EQ(udisks.calls(testbed_->blockNode(0, 0), "Mount"), 1);
}

TEST_F(LinuxDevice, BusyVolumeIsRefusedAndNothingIsWritten) {
    vsim::VirtualToken token(smallModel("TV0000000801"));
    testbed_->plug(token);
    MockUDisks udisks(dir_.path());
    const auto mountPoint = dir_.path() / "busy";
    std::filesystem::create_directory(mountPoint);
    udisks.addFilesystem(testbed_->blockNode(0, 0), mountPoint.string(), true);
    const std::string flash = listJson()["tokens"][0]["flash"];
    // 8 << 20 is 8 MiB of unit 0, compared before and after the refused format.
    constexpr std::uint64_t kHead = 8u << 20;  // boot sector, FATs and root folder
    const auto before = dump(token, 0, "before.img", kHead);
    const auto formatted = vivev("format " + flash + " --yes");
    // Status 1 and the text of result 50 are what the test requires when the volume is busy.
    EXPECT_EQ(formatted.status, 1) << formatted.text;
    EXPECT_NE(formatted.text.find(vivev::device::LoadString(vivev::device::ResultMessageId(50))),
              std::string::npos)
        << formatted.text;
    // At least two Unmount calls, every one refused by the mock, and no Mount, since nothing was
    // unmounted.
    EXPECT_GE(udisks.calls(testbed_->blockNode(0, 0), "Unmount"), 2);
    EXPECT_EQ(udisks.calls(testbed_->blockNode(0, 0), "Mount"), 0);
    const auto after = dump(token, 0, "after.img", kHead);
    // cmp exits 0 only if the 8 MiB heads are byte-identical, so not a single byte may have been
    // written.
    EXPECT_EQ(vivev::test::runCommand("cmp '" + before.string() + "' '" + after.string() + "'").status, 0);
}

}  // namespace

// Beside the letters, the nodes and the mount point a person finds on the system; and those name the
// unit wherever a command takes a letter.
class LinuxDevicePlaces : public LinuxDevice {
protected:
    // The volume label of the flash unit's first partition, read back through the token.
    std::string flashLabel(vsim::VirtualToken& token) {
        // Dumps the first 8 MiB of unit 0 and finds the first partition's start sector in that
        // image. minfo then runs at that byte offset, and its text holds the label. head.img is
        // rewritten on each call.
        const auto head = dump(token, 0, "head.img", 8u << 20);
        const auto first = vivev::test::readFirstPartition(head);
        return vivev::test::mtools("minfo", head, std::uint64_t{first.startSector} * 512).text;
    }
};

// addPartition gives unit 0's disk a child partition node that only UDisks2 knows as mounted. The
// CD-ROM has no file system registered, so cdMount must be null.
TEST_F(LinuxDevicePlaces, NodesAndMountPointAreShownBesideTheLetters) {
    vsim::VirtualToken token(smallModel("TV0000000901"));
    testbed_->plug(token);
    const std::string partition = testbed_->addPartition(0, 0);
    const std::string cdNode = testbed_->blockNode(0, 1);
    MockUDisks udisks(dir_.path());
    const std::string mountPoint = (dir_.path() / "VIVEV").string();
    std::filesystem::create_directory(mountPoint);
    udisks.addFilesystem(partition, mountPoint, false);

    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    const auto& t = list["tokens"][0];
    EXPECT_EQ(t["flashNode"], partition) << t.dump();
    EXPECT_EQ(t["flashMount"], mountPoint) << t.dump();
    EXPECT_EQ(t["cdNode"], cdNode) << t.dump();
    EXPECT_TRUE(t["cdMount"].is_null()) << t.dump();

    const std::string flash = t["flash"], cd = t["cd"];
    const auto plain = vivev("list");
    ASSERT_EQ(plain.status, 0) << plain.text;
    // The plain line must read exactly "cd: node, flash: partition (mount)", with the mount in
    // parentheses after the partition.
    EXPECT_NE(plain.text.find(cd + ": " + cdNode + ", " + flash + ": " + partition + " (" + mountPoint + ")"),
              std::string::npos)
        << plain.text;

    const auto info = vivev("info " + flash);
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find(partition + " (" + mountPoint + ")"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find(cdNode), std::string::npos) << info.text;
    const auto infoJson = vivev("info " + flash + " --json");
    ASSERT_EQ(infoJson.status, 0) << infoJson.text;
    const auto j = nlohmann::json::parse(infoJson.text.substr(infoJson.text.find('{')));
    EXPECT_EQ(j["flashNode"], partition);
    EXPECT_EQ(j["flashMount"], mountPoint);
}

TEST_F(LinuxDevicePlaces, NodesAndMountPointNameTheUnitWhereALetterWould) {
    vsim::VirtualToken token(smallModel("TV0000000902"));
    testbed_->plug(token);
    const std::string partition = testbed_->addPartition(0, 0);
    MockUDisks udisks(dir_.path());
    const std::string mountPoint = (dir_.path() / "VIVEV").string();
    std::filesystem::create_directory(mountPoint);
    std::filesystem::create_directory(dir_.path() / "elsewhere");
    udisks.addFilesystem(partition, mountPoint, false);

    struct Case {
        std::string argument;
        int status;
        std::string label;  // the flash unit's label afterwards, when formatted
    };
    // Each successful case writes a different label, so the label read back shows which argument
    // actually reached the flash unit. Failing cases pass NONE, which must never be found
    // afterwards.
    const Case cases[] = {
        {partition, 0, "BYPARTITION"},
        {testbed_->blockNode(0, 0), 0, "BYDISK"},
        {mountPoint + "/", 0, "BYMOUNT"},
        {testbed_->blockNode(0, 1), 2, ""},  // the CD-ROM unit: not the flash partition
        {"/dev/sdz1", 3, ""},
        {(dir_.path() / "elsewhere").string(), 3, ""},
    };
    // Cases run in order on the same token, so each successful format overwrites the label left by
    // the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto out = vivev("--lang en format '" + c.argument + "' --yes --label " +
                               (c.label.empty() ? std::string("NONE") : c.label));
        EXPECT_EQ(out.status, c.status) << out.text;
        // Only status 3, an argument that names no plugged token, is checked for the English
        // sentence. Status 2, a node of the wrong unit, is checked by its status alone.
        if (c.status == 3) {
            EXPECT_NE(out.text.find("neither a device node nor a mount point of a plugged token"),
                      std::string::npos)
                << out.text;
        }
        if (!c.label.empty()) {
            EXPECT_NE(flashLabel(token).find(c.label), std::string::npos) << flashLabel(token);
        }
    }
    EXPECT_EQ(flashLabel(token).find("NONE"), std::string::npos);
}
