// Phi_FormatPartition on a virtual token: the volumes it leaves, and how it fails.
#include <gtest/gtest.h>

#include <string>

#include "phi/failure.h"
#include "tests/unit/phi_storage/storage_fixture.h"

namespace vivev::phi::testing {
namespace {

using vsim::Family;

// Takes mdir's label line from " Volume in drive" to the newline and drops trailing spaces; it is
// empty when mdir printed no such line.
std::string mdirLabelLine(const std::string& text) {
    const auto at = text.find(" Volume in drive");
    if (at == std::string::npos) {
        return {};
    }
    std::string line = text.substr(at, text.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// One scenario through the public entry point: token family, flash and CD sizes, the label passed
// in, the label mdir should show and the partition type expected.
struct ApiFormatCase {
    const char* name;
    Family family;
    std::uint64_t flashSectors;
    std::uint32_t cdSectors;
    std::string label;
    std::string expected;  // empty: no label
    std::uint8_t partitionType;
};

std::ostream& operator<<(std::ostream& os, const ApiFormatCase& c) {
    return os << c.name;
}

// Joins the storage fixture, which plugs a simulated token, with gtest parameters.
class FormatThroughApi : public StorageTest, public ::testing::WithParamInterface<ApiFormatCase> {};

TEST_P(FormatThroughApi, LeavesACleanEmptyVolume) {
    const auto& c = GetParam();
    // The family picks which token model the simulated device is built from.
    vsim::TokenModel m = c.family == Family::New ? newModel(21) : olderModel(21);
    m.flashSectors = c.flashSectors;
    m.cdSectors = c.cdSectors;
    plug(std::move(m));
    test::TempDir dir;
    // An old volume with a file on it, so leftovers would show.
    ASSERT_EQ(Phi_FormatPartition(diskLetter(), "OLD", 3), PHI_OK);

    // The label goes in as a pointer and an explicit length.
    ASSERT_EQ(Phi_FormatPartition(diskLetter(), c.label.data(), static_cast<std::uint32_t>(c.label.size())),
              PHI_OK);

    // checkDisk's result bundles the partition entry, the fsck verdict and the mdir output used
    // below.
    const auto check = checkDisk(dir);
    EXPECT_EQ(check.partition.type, c.partitionType);
    // The partition must reach exactly to the unit's last sector.
    EXPECT_EQ(std::uint64_t{check.partition.startSector} + check.partition.sectors, unitSectors(diskUnit()));
    EXPECT_TRUE(check.fsck.clean) << check.fsck.text;
    EXPECT_NE(check.mdir.text.find("No files"), std::string::npos) << check.mdir.text;
    // An empty expected label must read as mdir's no-label text, so a marker such as UNKNOW_X
    // leaves no label.
    EXPECT_EQ(mdirLabelLine(check.mdir.text),
              c.expected.empty() ? " Volume in drive : has no label" : " Volume in drive : is " + c.expected);
    // The volume was taken exclusively and given back.
    const auto& volume = host().volume(diskLetter());
    // lockedBy zero after the format means the volume lock was released.
    EXPECT_EQ(volume.lockedBy, 0u);
}

// Each FAT type is covered for both families; the fifteen-character label is cut to eleven, and
// the older-family FAT12 case passes the marker UNKNOW_X, which leaves no label.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatThroughApi,
    ::testing::Values(
        ApiFormatCase{"Fat12NewFamily", Family::New, 16 * kMiB, 4 * kMiB, "", "", 0x01},
        ApiFormatCase{"Fat12OlderFamily", Family::Older, 16 * kMiB, 4 * kMiB, "UNKNOW_X", "", 0x01},
        ApiFormatCase{"Fat16SmallNewFamily", Family::New, 40 * kMiB, 8 * kMiB, "FIFTEEN_CHARS_X",
                      "FIFTEEN_CHA", 0x0E},
        ApiFormatCase{"Fat16LargeOlderFamily", Family::Older, 640 * kMiB, 128 * kMiB, "TOKEN", "TOKEN", 0x0E},
        ApiFormatCase{"Fat32NewFamily", Family::New, 16777216, 262144, "VIVEV DISK", "VIVEV DISK", 0x0C},
        ApiFormatCase{"Fat32OlderFamily", Family::Older, 6 * 1024 * kMiB, 256 * kMiB, "", "", 0x0C}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StorageTest, LabelLongerThanItsBufferUsesElevenCharacters) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    plug(std::move(m));
    // A 100000-character buffer, passed with its full length, still yields only the first eleven
    // characters.
    const std::string huge(100000, 'L');
    ASSERT_EQ(Phi_FormatPartition(diskLetter(), huge.data(), static_cast<std::uint32_t>(huge.size())),
              PHI_OK);
    test::TempDir dir;
    const auto check = checkDisk(dir);
    EXPECT_TRUE(check.fsck.clean) << check.fsck.text;
    EXPECT_EQ(mdirLabelLine(check.mdir.text), " Volume in drive : is LLLLLLLLLLL");
}

// A refusal scenario: arrange puts the token or the API state into one condition before the call,
// and expected is the code Phi_FormatPartition must return for it.
struct RefusalCase {
    const char* name;
    std::function<void(StorageTest&, vsim::VirtualToken&)> arrange;
    std::int32_t expected;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

class FormatRefusal : public StorageTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refusals happen before the volume is locked and before anything is written.
TEST_P(FormatRefusal, NothingIsTouched) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    auto& t = plug(std::move(m));
    // arrange runs after plugging, so the token is present and only the one arranged condition
    // differs from a working setup.
    GetParam().arrange(*this, t);
    // The first 64 blocks are captured before the call and must be identical after it.
    const auto before = readBlocks(diskUnit(), 0, 64);
    EXPECT_EQ(Phi_FormatPartition(diskLetter(), "X", 1), GetParam().expected);
    // Zero lock attempts show that the refusal came before the volume was taken.
    EXPECT_EQ(host().volume(diskLetter()).lockAttempts, 0u);
    EXPECT_EQ(readBlocks(diskUnit(), 0, 64), before);
}

// Four conditions give four codes: write protection, a controller state the API rejects, a
// capacity read that fails by command prefix, and the HID access mode, which is set in the API's
// own device state rather than on the token.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRefusal,
    ::testing::Values(
        RefusalCase{"WriteProtected",
                    [](StorageTest&, vsim::VirtualToken& tok) { tok.setDiskWriteProtected(true); },
                    PHI_WRITE_PROTECTED},
        RefusalCase{"BadState", [](StorageTest&, vsim::VirtualToken& tok) { tok.setControllerState(0x55); },
                    PHI_BAD_STATE},
        RefusalCase{"CapacityReadFails",
                    [](StorageTest&, vsim::VirtualToken& tok) { tok.injectFault({.cdbPrefix = {0x25}}); },
                    PHI_INFO_FAILED},
        RefusalCase{"HidAccessMode",
                    [](StorageTest&, vsim::VirtualToken&) { apiState().device.accessMode = AccessMode::Hid; },
                    PHI_NOT_SUPPORTED}),
    [](const auto& p) { return std::string(p.param.name); });

// A read, the fault that makes it fail, and the step text the API must record for it.
struct FailedRead {
    const char* name;
    vsim::Fault fault;
    const char* step;
};

// Five reads of a format end with the same code; the debug output and the recorded step tell
// which one failed and what it returned.
TEST_F(StorageTest, EachFailedReadIsNamed) {
    const vsim::Fault plainRead{.cdbPrefix = {0x06, 0x05, 0, 0, 0, 0}};
    // nth copies a fault and sets its skip; skip 2 lets the first two commands with that prefix
    // pass, so the fault hits the later plain-block read.
    auto nth = [](vsim::Fault f, std::uint32_t skip) {
        f.skip = skip;
        return f;
    };
    const FailedRead cases[] = {
        {"SupportedCheck", plainRead, "checkSupportedDevice"},
        {"State", {.cdbPrefix = {0x0D}}, "queryState"},
        {"Capacity", {.cdbPrefix = {0x25}}, "readCapacitySectors (unit)"},
        {"WriteProtect", {.cdbPrefix = {0x5A}}, "queryWriteProtect"},
        // the supported-device check and the family flag read the plain block first
        {"PlainBlock", nth(plainRead, 2), "readInformation (plain block)"},
    };
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    auto& t = plug(std::move(m));
    // Faults are cleared before each case, so only the one injected fault is active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.clearFaults();
        t.injectFault(c.fault);
        // Every failed read maps to PHI_INFO_FAILED; only the recorded step and the debug line
        // tell them apart.
        EXPECT_EQ(Phi_FormatPartition(diskLetter(), "X", 1), PHI_INFO_FAILED);
        const FailedStep* step = lastFailedStep("Phi_FormatPartition");
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->step, c.step);
        // stepResult must carry the nonzero result of the failed read.
        EXPECT_NE(step->stepResult, 0);
        const auto& lines = host().system().debugLines();
        ASSERT_FALSE(lines.empty());
        // rfind at position 0 is a prefix test: the last debug line must begin with the entry
        // point name, the step and "failed with ".
        EXPECT_EQ(lines.back().rfind(std::string("Phi_FormatPartition: ") + c.step + " failed with ", 0), 0u)
            << lines.back();
    }
    // With the faults cleared the format succeeds and no failed step stays recorded.
    t.clearFaults();
    EXPECT_EQ(Phi_FormatPartition(diskLetter(), "X", 1), PHI_OK);
    EXPECT_EQ(lastFailedStep("Phi_FormatPartition"), nullptr);
}

TEST_F(StorageTest, UnsupportedChipIsRefused) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    m.chipId = 0x1234;
    plug(std::move(m));
    // A chip id the API does not support gives PHI_DEVICE_ERROR before any lock attempt.
    EXPECT_EQ(Phi_FormatPartition(diskLetter(), nullptr, 0), PHI_DEVICE_ERROR);
    EXPECT_EQ(host().volume(diskLetter()).lockAttempts, 0u);
}

TEST_F(StorageTest, VolumeHeldByAnotherProgramIsBusyAfterSixLockAttempts) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    plug(std::move(m));
    // With no duration given, the hold lasts past every lock attempt in this test.
    host().holdVolume(diskLetter());
    const auto before = readBlocks(diskUnit(), 0, 64);
    // Time comes from the fixture's clock; the six attempts must span at least 6000 ms.
    const auto start = clock().nowMs();
    EXPECT_EQ(Phi_FormatPartition(diskLetter(), nullptr, 0), PHI_DEVICE_BUSY);
    const auto& v = host().volume(diskLetter());
    EXPECT_EQ(v.lockAttempts, 6u);
    // A busy volume ends the format without any dismount, and the first 64 blocks stay unchanged.
    EXPECT_EQ(v.dismountAttempts, 0u);
    EXPECT_FALSE(v.dismounted);
    EXPECT_GE(clock().nowMs() - start, 6000u);
    EXPECT_EQ(readBlocks(diskUnit(), 0, 64), before);
}

TEST_F(StorageTest, VolumeReleasedDuringTheRetriesIsFormatted) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    plug(std::move(m));
    // The hold ends after 2500 ms, during the retries; the format must then succeed on the fourth
    // lock attempt, with a null label of length zero.
    host().holdVolume(diskLetter(), 2500);
    EXPECT_EQ(Phi_FormatPartition(diskLetter(), nullptr, 0), PHI_OK);
    EXPECT_EQ(host().volume(diskLetter()).lockAttempts, 4u);
}

// A write fault: the command prefix to match, how many matching commands pass first, and what the
// simulated token does on the hit.
struct WriteFaultCase {
    const char* name;
    std::vector<std::uint8_t> prefix;
    std::uint32_t skip;
    vsim::FaultAction action;
};

std::ostream& operator<<(std::ostream& os, const WriteFaultCase& c) {
    return os << c.name;
}

class FormatWriteFault : public StorageTest, public ::testing::WithParamInterface<WriteFaultCase> {};

// A write that fails part-way ends the format with 81 and hands the volume back unlocked; an
// unplugged token gives a code too, never a crash.
TEST_P(FormatWriteFault, EndsWithPartitionFailed) {
    vsim::TokenModel m;
    m.flashSectors = 64 * kMiB;
    m.cdSectors = 8 * kMiB;
    auto& t = plug(std::move(m));
    const char disk = diskLetter();
    vsim::Fault f;
    f.cdbPrefix = GetParam().prefix;
    f.skip = GetParam().skip;
    f.action = GetParam().action;
    t.injectFault(f);
    // Every one of these faults ends with PHI_PARTITION_FAILED, whether the token reports an error
    // or vanishes mid-transfer.
    EXPECT_EQ(Phi_FormatPartition(disk, "X", 1), PHI_PARTITION_FAILED);
    // lockedBy zero shows that the volume lock was released even after the failure.
    EXPECT_EQ(host().volume(disk).lockedBy, 0u);
}

// Skip 0 and 2 fail the first and third block writes, the range-clear case fails the second clear
// command, and the unplug case makes the token vanish during the second block write.
INSTANTIATE_TEST_SUITE_P(
    Faults, FormatWriteFault,
    ::testing::Values(WriteFaultCase{"FirstBlockWrite", {0x2A}, 0, vsim::FaultAction::CheckCondition},
                      WriteFaultCase{"ThirdBlockWrite", {0x2A}, 2, vsim::FaultAction::CheckCondition},
                      WriteFaultCase{"RangeClear", {0xFF, 0x07, 0x01}, 1, vsim::FaultAction::CheckCondition},
                      WriteFaultCase{"UnplugMidWrite", {0x2A}, 1, vsim::FaultAction::VanishMidTransfer}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vivev::phi::testing
