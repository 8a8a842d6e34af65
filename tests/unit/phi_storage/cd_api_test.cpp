// Phi_WriteBlockCDROM, Phi_SetDevice_MediaChanged and Phi_ResizeCDPartition on a virtual token.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "phi/storage/cd_resize.h"
#include "tests/unit/phi_storage/storage_fixture.h"

namespace vivev::phi::testing {
namespace {

// Byte i is base + 7*i + i/512, truncated to 8 bits, so each 512-byte sector is shifted by one.
// With base 1, byte 0 is 1, byte 1 is 8 and byte 512 is 2 (1 + 3584 + 1 = 3586, mod 256).
std::vector<std::uint8_t> pattern(std::size_t bytes, std::uint8_t base) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        v[i] = static_cast<std::uint8_t>(base + i * 7 + i / 512);
    }
    return v;
}

// Flash and CD-ROM sizes are given in sectors scaled by kMiB; the disk unit gets the rest of the
// flash.
vsim::TokenModel smallToken() {
    vsim::TokenModel m;
    m.flashSectors = 128 * kMiB;
    m.cdSectors = 16 * kMiB;
    return m;
}

class CdWriteTest : public StorageTest {};

// 33 blocks are refused with no command sent, and block 0 stays zero. 32 blocks at block 5 are
// written and read back byte for byte.
TEST_F(CdWriteTest, ThirtyTwoBlocksAreWrittenAndThirtyThreeRefused) {
    plug(smallToken());
    const auto data = pattern(33 * 2048, 1);
    const auto before = token().commandCount();
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), 0, 33, data.data()), PHI_BAD_PARAMETER);
    EXPECT_EQ(token().commandCount(), before) << "nothing is sent";
    EXPECT_EQ(readBlocks(cdUnit(), 0, 1), std::vector<std::uint8_t>(2048, 0));

    ASSERT_EQ(Phi_WriteBlockCDROM(cdLetter(), 5, 32, data.data()), PHI_OK);
    EXPECT_EQ(readBlocks(cdUnit(), 5, 32), std::vector<std::uint8_t>(data.begin(), data.begin() + 32 * 2048));
}

// A bad letter, a null buffer and the plain HID access mode are each refused before any command
// reaches the token.
TEST_F(CdWriteTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    plug(smallToken());
    const auto data = pattern(2048, 2);
    const auto before = token().commandCount();
    EXPECT_EQ(Phi_WriteBlockCDROM('1', 0, 1, data.data()), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), 0, 1, nullptr), PHI_BAD_PARAMETER);
    // Forcing the stored access mode to Hid makes the CD write unsupported.
    apiState().device.accessMode = AccessMode::Hid;
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), 0, 1, data.data()), PHI_NOT_SUPPORTED);
    EXPECT_EQ(token().commandCount(), before);
}

// A 2048-byte block is four 512-byte sectors, so blocks is the unit's length in blocks. Writing
// two blocks from the last block crosses the end.
TEST_F(CdWriteTest, BlockPastTheUnitEndFails) {
    plug(smallToken());
    const auto data = pattern(2 * 2048, 3);
    const std::uint32_t blocks = static_cast<std::uint32_t>(unitSectors(cdUnit()) / 4);
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), blocks - 1, 2, data.data()), PHI_WRITE_FAILED);
}

// The fault makes the first WRITE(10) (opcode 0x2A) vanish mid-transfer. The second write, after
// the token is gone, must also fail with a code rather than hang.
TEST_F(CdWriteTest, UnplugDuringAWriteGivesACode) {
    auto& t = plug(smallToken());
    const auto data = pattern(32 * 2048, 4);
    t.injectFault({.cdbPrefix = {0x2A}, .action = vsim::FaultAction::VanishMidTransfer});
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), 0, 32, data.data()), PHI_WRITE_FAILED);
    EXPECT_EQ(Phi_WriteBlockCDROM('E', 32, 32, data.data()), PHI_WRITE_FAILED);
}

// The unprivileged path: vendor sector writes split at the controller's chunk boundaries.
struct ChunkCase {
    std::uint8_t chunk;
    std::uint32_t firstBlock;
    std::uint32_t blocks;
};

class UnprivilegedCdWrite : public StorageTest, public ::testing::WithParamInterface<ChunkCase> {};

// notPrivileged routes the write through vendor sector writes. The data read back must match the
// privileged result whatever the chunk size.
TEST_P(UnprivilegedCdWrite, DataLandsWhereThePrivilegedWriteWouldPutIt) {
    auto m = smallToken();
    m.writeChunk = GetParam().chunk;
    plug(std::move(m));
    apiState().notPrivileged = true;
    const auto data = pattern(GetParam().blocks * 2048, 5);
    ASSERT_EQ(Phi_WriteBlockCDROM(cdLetter(), GetParam().firstBlock, GetParam().blocks, data.data()), PHI_OK);
    EXPECT_EQ(readBlocks(cdUnit(), GetParam().firstBlock, static_cast<std::uint16_t>(GetParam().blocks)),
              data);
}

// The cases cover chunks larger than the write (255), chunks equal to or smaller than it, chunks
// not dividing it (7 over 5 blocks) and single-unit chunks, from aligned and unaligned start
// blocks.
INSTANTIATE_TEST_SUITE_P(Chunks, UnprivilegedCdWrite,
                         ::testing::Values(ChunkCase{64, 3, 32}, ChunkCase{255, 0, 32}, ChunkCase{64, 0, 32},
                                           ChunkCase{7, 1, 5}, ChunkCase{1, 2, 3}));

// The same write past the end that gives PHI_WRITE_FAILED on the privileged path gives
// PHI_OUT_OF_RANGE here, taken from the vendor write status.
TEST_F(CdWriteTest, UnprivilegedWriteMapsTheVendorWriteStatus) {
    plug(smallToken());
    apiState().notPrivileged = true;
    const auto data = pattern(2 * 2048, 6);
    const std::uint32_t blocks = static_cast<std::uint32_t>(unitSectors(cdUnit()) / 4);
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), blocks - 1, 2, data.data()), PHI_OUT_OF_RANGE);
}

// The patch sets the Rd answer byte at offset 75 to 0, giving a chunk size of zero. The write is
// refused with PHI_BAD_PARAMETER, and the unit stays all zero.
TEST_F(CdWriteTest, UnprivilegedWriteWithChunkZeroIsRefusedBeforeWriting) {
    auto m = smallToken();
    m.patches.push_back({vsim::AnswerKind::Rd, 75, {0}});
    plug(std::move(m));
    apiState().notPrivileged = true;
    const auto data = pattern(4 * 2048, 7);
    EXPECT_EQ(Phi_WriteBlockCDROM(cdLetter(), 0, 4, data.data()), PHI_BAD_PARAMETER);
    EXPECT_EQ(readBlocks(cdUnit(), 0, 4), std::vector<std::uint8_t>(4 * 2048, 0));
}

// A notice increments the unit's mediaGeneration. With the fault on commands starting 0x06 0x30
// the call still returns PHI_OK, and a non-letter is refused.
TEST_F(CdWriteTest, MediaChangeNoticeReachesTheUnitAndIsAdvisory) {
    auto& t = plug(smallToken());
    const auto generation = t.units().at(cdUnit()).mediaGeneration;
    EXPECT_EQ(Phi_SetDevice_MediaChanged(cdLetter()), PHI_OK);
    EXPECT_EQ(t.units().at(cdUnit()).mediaGeneration, generation + 1);
    t.injectFault({.cdbPrefix = {0x06, 0x30}});
    EXPECT_EQ(Phi_SetDevice_MediaChanged(cdLetter()), PHI_OK);
    EXPECT_EQ(Phi_SetDevice_MediaChanged('#'), PHI_BAD_PARAMETER);
}

// ---- Resize ----

class CdResizeTest : public StorageTest {
protected:
    // Writes a recognisable image head into the CD-ROM unit.
    void writeImageHead() {
        // Writes blocks 0 to 95 as three 32-block writes of the same pattern; cdHeadIntact
        // compares only the first 32 blocks.
        const auto data = pattern(32 * 2048, 9);
        for (std::uint32_t b = 0; b < 96; b += 32) {
            ASSERT_EQ(Phi_WriteBlockCDROM(cdLetter(), b, 32, data.data()), PHI_OK);
        }
    }
    bool cdHeadIntact() { return readBlocks(cdUnit(), 0, 32) == pattern(32 * 2048, 9); }
    bool cdHeadZero() { return readBlocks(cdUnit(), 0, 32) == std::vector<std::uint8_t>(32 * 2048, 0); }
};

// requested and expectedCd are in sectors; alignment sets the token's alignment unit.
struct ResizeCase {
    const char* name;
    std::uint64_t flashSectors;
    std::uint32_t cdSectors;
    std::uint32_t requested;
    std::uint16_t alignment;
    std::uint32_t expectedCd;  // after the re-attach
};

// Lets gtest print a failing case by name.
std::ostream& operator<<(std::ostream& os, const ResizeCase& c) {
    return os << c.name;
}

class ResizeEndToEnd : public CdResizeTest, public ::testing::WithParamInterface<ResizeCase> {};

// After the re-attach the units have their new sizes, the disk's file system fits its unit and is
// clean, and the CD-ROM partition starts with zeros.
TEST_P(ResizeEndToEnd, UnitsTakeTheNewSizesAfterReattach) {
    const auto& c = GetParam();
    vsim::TokenModel m;
    m.flashSectors = c.flashSectors;
    m.cdSectors = c.cdSectors;
    m.alignmentUnit = c.alignment;
    auto& t = plug(std::move(m));
    // A full old disk and an image in the whole CD-ROM unit, so leftovers would show.
    ASSERT_EQ(Phi_FormatPartition(diskLetter(), "OLD", 3), PHI_OK);
    const auto fill = pattern(32 * 2048, 11);
    // Fills every whole 32-block run of the CD-ROM unit, so any part the resize fails to clear
    // would still hold data.
    for (std::uint32_t b = 0; b + 32 <= unitSectors(cdUnit()) / 4; b += 32) {
        ASSERT_EQ(Phi_WriteBlockCDROM(cdLetter(), b, 32, fill.data()), PHI_OK);
    }
    // The resize only moves the boundary, so the two units together keep this total.
    const std::uint64_t total = unitSectors(cdUnit()) + unitSectors(diskUnit());
    // File data where a larger CD-ROM partition will begin.
    const auto newCdStart = static_cast<std::uint32_t>(total - c.expectedCd);
    // Only when the CD-ROM grows into the old disk: 64 sectors of file data are written at the new
    // CD start with a raw WRITE(10). The LBA is big-endian in CDB bytes 2 to 5 and the length is
    // in byte 8.
    if (newCdStart < unitSectors(diskUnit())) {
        const auto file = pattern(64 * 512, 12);
        const std::uint8_t cdb[10] = {0x2A,
                                      0,
                                      static_cast<std::uint8_t>(newCdStart >> 24),
                                      static_cast<std::uint8_t>(newCdStart >> 16),
                                      static_cast<std::uint8_t>(newCdStart >> 8),
                                      static_cast<std::uint8_t>(newCdStart),
                                      0,
                                      0,
                                      64,
                                      0};
        // Status 0 is SCSI GOOD.
        ASSERT_EQ(t.scsi(diskUnit(), cdb, file, 0).status, 0);
    }

    ASSERT_EQ(Phi_ResizeCDPartition(cdLetter(), c.requested), PHI_OK);
    // The new sizes show only after the units re-attach.
    t.replug();

    EXPECT_EQ(unitSectors(cdUnit()), c.expectedCd);
    EXPECT_EQ(unitSectors(diskUnit()), total - c.expectedCd);
    // The whole old image was written, so a zero head proves the resize cleared it.
    EXPECT_TRUE(cdHeadZero());
    test::TempDir dir;
    const auto check = checkDisk(dir);
    // The partition must end exactly at the end of the resized disk unit.
    EXPECT_EQ(std::uint64_t{check.partition.startSector} + check.partition.sectors, unitSectors(diskUnit()));
    EXPECT_TRUE(check.fsck.clean) << check.fsck.text;
    EXPECT_NE(check.mdir.text.find("has no label"), std::string::npos) << check.mdir.text;
}

// The OddUnitRoundsToStoredSize case expects 21 * kMiB for a 20 * kMiB request with alignment
// 3000. The ShrinkToFat32Disk case leaves a disk large enough for FAT32.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeEndToEnd,
    ::testing::Values(ResizeCase{"GrowSmallFat16", 256 * kMiB, 16 * kMiB, 64 * kMiB, 2048, 64 * kMiB},
                      ResizeCase{"ShrinkSmallFat16", 256 * kMiB, 64 * kMiB, 1, 2048, 2048},
                      ResizeCase{"OddUnitRoundsToStoredSize", 256 * kMiB, 16 * kMiB, 20 * kMiB, 3000,
                                 21 * kMiB},
                      ResizeCase{"ShrinkToFat32Disk", 4608 * kMiB, 256 * kMiB, 100 * kMiB, 2048, 100 * kMiB}),
    [](const auto& p) { return std::string(p.param.name); });

// model builds the token. arrange runs after the image head is written and before the resize.
// expected is the PHI code the resize must return.
struct ResizeRefusal {
    const char* name;
    std::function<vsim::TokenModel()> model;
    std::function<void(vsim::VirtualToken&)> arrange;
    std::uint32_t requested;
    std::int32_t expected;
};

std::ostream& operator<<(std::ostream& os, const ResizeRefusal& c) {
    return os << c.name;
}

class ResizeRefused : public CdResizeTest, public ::testing::WithParamInterface<ResizeRefusal> {};

// Every refusal comes before the CD-ROM head or the disk is touched and before the boundary moves.
TEST_P(ResizeRefused, NothingIsWritten) {
    // The disk head is captured after the CD image is written and before the arrangement, so both
    // checks compare against the state just before the resize.
    auto& t = plug(GetParam().model());
    writeImageHead();
    const auto disk = readBlocks(diskUnit(), 0, 64);
    GetParam().arrange(t);
    EXPECT_EQ(Phi_ResizeCDPartition(cdLetter(), GetParam().requested), GetParam().expected);
    // Faults and write protection are lifted so the reads that follow are not disturbed by the
    // arrangement.
    t.clearFaults();
    t.setDiskWriteProtected(false);
    EXPECT_TRUE(cdHeadIntact());
    EXPECT_EQ(readBlocks(diskUnit(), 0, 64), disk);
    // Zero lock attempts shows each refusal happens before the disk volume is taken.
    EXPECT_EQ(host().volume(diskLetter()).lockAttempts, 0u);
    const auto cdBefore = unitSectors(cdUnit());
    t.replug();
    EXPECT_EQ(unitSectors(cdUnit()), cdBefore);
}

// Plugs a small token whose Rd answer has bytes replaced at the given offset.
vsim::TokenModel withRdPatch(std::uint16_t offset, std::vector<std::uint8_t> bytes) {
    auto m = smallToken();
    m.patches.push_back({vsim::AnswerKind::Rd, offset, std::move(bytes)});
    return m;
}

const auto kNothing = [](vsim::VirtualToken&) {};

// On the 128 * kMiB flash, one sector more than flash minus 2048 leaves the disk less than one
// 2048-sector granule. 4294967295 is the largest 32-bit request.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeRefused,
    ::testing::Values(ResizeRefusal{"SizeZero", smallToken, kNothing, 0, PHI_BAD_PARAMETER},
                      ResizeRefusal{"LeavesNoGranuleForTheDisk", smallToken, kNothing, 128 * kMiB - 2048 + 1,
                                    PHI_BAD_PARAMETER},
                      ResizeRefusal{"WrapsAround", smallToken, kNothing, 4294967295u, PHI_BAD_PARAMETER},
                      ResizeRefusal{"WriteProtectedDisk", smallToken,
                                    [](vsim::VirtualToken& tok) { tok.setDiskWriteProtected(true); },
                                    32 * kMiB, PHI_WRITE_PROTECTED},
                      ResizeRefusal{"BadState", smallToken,
                                    [](vsim::VirtualToken& tok) { tok.setControllerState(0x10); }, 32 * kMiB,
                                    PHI_BAD_STATE},
                      ResizeRefusal{"AlignmentUnitZero",
                                    [] {
                                        // Zeroes the two bytes at Rd offset 4, which the case
                                        // treats as the alignment unit.
                                        return withRdPatch(4, {0, 0});
                                    },
                                    kNothing, 32 * kMiB, PHI_INFO_FAILED},
                      ResizeRefusal{"RdPageMarkWrong", [] { return withRdPatch(0, {0x00}); }, kNothing,
                                    32 * kMiB, PHI_INFO_FAILED},
                      // The eleventh plain-block read is the resize's own (the supported-device
                      // check, the family flag and the two unit-letter scans come first); it names
                      // the cluster size, so its failure must stop the resize.
                      ResizeRefusal{"PlainBlockReadFails", smallToken,
                                    [](vsim::VirtualToken& tok) {
                                        // skip = 10 lets the first ten matching commands through,
                                        // so the eleventh fails.
                                        tok.injectFault({.cdbPrefix = {0x06, 0x05, 0, 0, 0, 0}, .skip = 10});
                                    },
                                    32 * kMiB, PHI_INFO_FAILED},
                      ResizeRefusal{"DeviceType28",
                                    [] {
                                        // A new-family model with device type 28 is refused with
                                        // PHI_DEVICE_ERROR.
                                        auto m = smallToken();
                                        m.deviceType = 28;
                                        return m;
                                    },
                                    kNothing, 32 * kMiB, PHI_DEVICE_ERROR}),
    [](const auto& p) { return std::string(p.param.name); });

// The older family's type 28 is refused with the disk untouched after fewer than ten commands.
// Unit 0 is the disk here.
TEST_F(CdResizeTest, OlderFamilyType28IsRefused) {
    auto m = olderModel(28);
    m.flashSectors = 128 * kMiB;
    auto& t = plug(std::move(m));
    const char letter = letterOf(0);
    ASSERT_EQ(Phi_FormatPartition(letter, "KEEP", 4), PHI_OK);
    const auto disk = readBlocks(0, 0, 64);
    const auto commands = t.commandCount();
    EXPECT_EQ(Phi_ResizeCDPartition(letter, 32 * kMiB), PHI_DEVICE_ERROR);
    EXPECT_EQ(readBlocks(0, 0, 64), disk);
    EXPECT_LT(t.commandCount() - commands, 10u);
}

// A request of one sector is raised to one 2048-sector granule.
TEST_F(CdResizeTest, QueryOfOneSectorGivesOneGranule) {
    auto& t = plug(smallToken());
    ASSERT_EQ(Phi_ResizeCDPartition(cdLetter(), 1), PHI_OK);
    t.replug();
    EXPECT_EQ(unitSectors(cdUnit()), 2048u);
}

// The fault hits the first WRITE(10), which the test name places in clearing the head, and
// surfaces as PHI_WRITE_FAILED.
TEST_F(CdResizeTest, FailureWhileClearingTheHeadIs44) {
    auto& t = plug(smallToken());
    t.injectFault({.cdbPrefix = {0x2A}});
    EXPECT_EQ(Phi_ResizeCDPartition(cdLetter(), 32 * kMiB), PHI_WRITE_FAILED);
}

// The fault hits the first command starting 0xFF 0x07 0x01. The size is read before the replug so
// the comparison shows the stored boundary did not move.
TEST_F(CdResizeTest, FailureWhileFormattingIs81AndTheBoundaryStays) {
    auto& t = plug(smallToken());
    t.injectFault({.cdbPrefix = {0xFF, 0x07, 0x01}});  // first range clear of the format
    EXPECT_EQ(Phi_ResizeCDPartition(cdLetter(), 32 * kMiB), PHI_PARTITION_FAILED);
    const auto cd = unitSectors(cdUnit());
    t.replug();
    EXPECT_EQ(unitSectors(cdUnit()), cd);
}

// The fault on commands starting 0x06 0x06 0x01 surfaces as PHI_SET_PARTITION_FAILED.
TEST_F(CdResizeTest, FailureStoringTheBoundaryIs78) {
    auto& t = plug(smallToken());
    t.injectFault({.cdbPrefix = {0x06, 0x06, 0x01}});
    EXPECT_EQ(Phi_ResizeCDPartition(cdLetter(), 32 * kMiB), PHI_SET_PARTITION_FAILED);
}

// A volume held open makes the resize busy, and no dismount is attempted.
TEST_F(CdResizeTest, DiskVolumeHeldOpenIsBusy) {
    plug(smallToken());
    host().holdVolume(diskLetter());
    EXPECT_EQ(Phi_ResizeCDPartition(cdLetter(), 32 * kMiB), PHI_DEVICE_BUSY);
    EXPECT_EQ(host().volume(diskLetter()).dismountAttempts, 0u);
}

// skip = 1 lets the first WRITE(10) through and makes the second vanish mid-transfer; the test
// accepts either of the two codes.
TEST_F(CdResizeTest, UnplugDuringTheFormatGivesACode) {
    auto& t = plug(smallToken());
    t.injectFault({.cdbPrefix = {0x2A}, .skip = 1, .action = vsim::FaultAction::VanishMidTransfer});
    const auto r = Phi_ResizeCDPartition(cdLetter(), 32 * kMiB);
    EXPECT_TRUE(r == PHI_PARTITION_FAILED || r == PHI_WRITE_FAILED) << r;
}

// 1 gives 2048, 2048 gives 2048 and 2049 gives 4096, consistent with rounding up to a multiple of
// 2048 with a minimum of 2048.
TEST(SetCdSize, StoredSizeIsRaisedToOneMebibyte) {
    EXPECT_EQ(storage::storedCdSectors(1), 2048u);
    EXPECT_EQ(storage::storedCdSectors(2048), 2048u);
    EXPECT_EQ(storage::storedCdSectors(2049), 4096u);
}

}  // namespace
}  // namespace vivev::phi::testing
