// Device I/O through the simulated host: pass-through, volume locks, rights of an unprivileged
// process, and free space and labels read back from what was written to the token.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/fat_check.h"
#include "tests/unit/platform_sim/sim_fixture.h"

namespace vivev::platform::sim::test {
namespace {

// Access rights for the tests that do I/O. Opens that only query a volume pass 0 instead, which an
// unprivileged process is still allowed to do.
constexpr std::uint32_t kReadWrite = access::kGenericRead | access::kGenericWrite;
constexpr std::uint32_t kShareAll = share::kRead | share::kWrite;

// Opens the volume path "\\.\X:" for the given letter. A failed open is recorded with EXPECT, not
// ASSERT, so the caller still gets the handle, which may then be invalid.
Handle openVolume(Host& h, char letter, std::uint32_t access = kReadWrite) {
    Handle v;
    EXPECT_EQ(h.drives.open(std::string("\\\\.\\") + letter + ":", access, kShareAll, 0, v), err::kSuccess);
    return v;
}

// Writes an image to the unit behind `letter` with WRITE(10); CD-ROM blocks carry the vendor marks.
void writeImage(Host& h, char letter, const std::vector<std::uint8_t>& image, std::uint32_t blockSize) {
    Handle v = openVolume(h, letter);
    // The chunk size in blocks. At 512-byte blocks one WRITE(10) carries 32768 bytes; at 2048-byte
    // blocks it carries 131072.
    const std::uint32_t perCommand = 64;
    for (std::size_t off = 0; off < image.size(); off += std::size_t{perCommand} * blockSize) {
        // Rounds the rest of the image up to whole blocks. For example, 1000 bytes left at
        // 512-byte blocks gives (1000 + 511) / 512 = 2 blocks, and the data buffer pads the last
        // 24 bytes with zeros.
        auto blocks = static_cast<std::uint16_t>(
            std::min<std::size_t>(perCommand, (image.size() - off + blockSize - 1) / blockSize));
        std::vector<std::uint8_t> data(std::size_t{blocks} * blockSize, 0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(off),
                    std::min(data.size(), image.size() - off), data.begin());
        // Sized for the largest chunk (64 blocks of 2048 bytes), so the memcmp below never reads
        // past it whatever the block size.
        static const std::vector<std::uint8_t> zeros(std::size_t{perCommand} * 2048, 0);
        if (std::memcmp(data.data(), zeros.data(), data.size()) == 0) {
            continue;  // a fresh token reads as zeros already
        }
        // The chunk's starting block. Offsets always advance by whole chunks, so the division is
        // exact.
        auto lba = static_cast<std::uint32_t>(off / blockSize);
        // WRITE(10) layout: big-endian LBA in bytes 2–5 and block count in bytes 7–8. Bytes 6 and
        // 9 are set only for 2048-byte blocks.
        std::uint8_t cdb[10] = {0x2A,
                                0,
                                static_cast<std::uint8_t>(lba >> 24),
                                static_cast<std::uint8_t>(lba >> 16),
                                static_cast<std::uint8_t>(lba >> 8),
                                static_cast<std::uint8_t>(lba),
                                static_cast<std::uint8_t>(blockSize == 2048 ? 0x50 : 0),
                                static_cast<std::uint8_t>(blocks >> 8),
                                static_cast<std::uint8_t>(blocks),
                                static_cast<std::uint8_t>(blockSize == 2048 ? 0x48 : 0)};
        std::uint8_t sense[32] = {};
        ScsiRequest req{cdb, ScsiDirection::Out, data, sense, 10};
        ScsiResult res;
        // These ASSERTs end only writeImage, not the calling test. The test goes on to read back
        // whatever was written up to that point.
        ASSERT_EQ(h.drives.scsiPassThrough(v, req, res), err::kSuccess);
        ASSERT_EQ(res.scsiStatus, kScsiStatusGood);
    }
    h.drives.close(v);
}

// Reads the whole file into memory. Its size is taken from the file system before it is opened.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(p));
    std::ifstream(p, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

using vivev::test::runCommand;
using vivev::test::TempDir;

// ---- pass-through and rights ----

TEST_F(SimHostFixture, PassThroughReachesTheTokenUnitAndTheSystemDiskIsNoToken) {
    // With one token, E and F are its units and C is the simulated system disk. INQUIRY must
    // succeed on all three, but only the token's units carry the marker.
    addToken();
    struct Case {
        char letter;
        bool token;
    };
    for (Case c : {Case{'C', false}, Case{'E', true}, Case{'F', true}}) {
        SCOPED_TRACE(c.letter);
        Handle v = openVolume(host(), c.letter);
        // INQUIRY with an allocation length of 44 bytes, enough to reach bytes 36–43, which the
        // check below compares.
        std::uint8_t cdb[12] = {0x12, 0, 0, 0, 44};
        std::vector<std::uint8_t> data(44);
        std::uint8_t sense[32];
        ScsiResult res;
        ASSERT_EQ(host().drives.scsiPassThrough(v, {cdb, ScsiDirection::In, data, sense, 10}, res),
                  err::kSuccess);
        EXPECT_EQ(res.scsiStatus, kScsiStatusGood);
        EXPECT_EQ(std::string(data.begin() + 36, data.begin() + 44) == "PMAP1234", c.token);
        host().drives.close(v);
    }
}

TEST_F(SimHostFixture, UnprivilegedProcessMayQueryButNotOpenVolumesForIo) {
    addToken();
    // From here on the simulated process is unprivileged.
    machine_.system().config().administrator = false;
    Handle v;
    EXPECT_EQ(host().drives.open("\\\\.\\F:", kReadWrite, kShareAll, 0, v), err::kAccessDenied);
    EXPECT_FALSE(v.valid());
    // Access 0 asks for no read or write rights. That open is allowed, and so is the device-number
    // query, but pass-through on the same handle is denied.
    ASSERT_EQ(host().drives.open("\\\\.\\F:", 0, kShareAll, 0, v), err::kSuccess);
    StorageDeviceNumber n{};
    EXPECT_EQ(host().drives.storageDeviceNumber(v, n), err::kSuccess);
    std::uint8_t cdb[12] = {0x12, 0, 0, 0, 44};
    std::vector<std::uint8_t> data(44);
    ScsiResult res;
    EXPECT_EQ(host().drives.scsiPassThrough(v, {cdb, ScsiDirection::In, data, {}, 10}, res),
              err::kAccessDenied);
    host().drives.close(v);
    // The token's HID interface stays open to it.
    Handle hid;
    EXPECT_EQ(host().hid.open(host().hid.interfacePaths().back(), kReadWrite, kShareAll, 0, hid),
              err::kSuccess);
    host().hid.close(hid);
}

TEST_F(SimHostFixture, BadRequestsAreRefusedNotForwarded) {
    auto& t = addToken();
    Handle v = openVolume(host(), 'F');
    // The token's command count is noted so the test can prove that none of the refused requests
    // reached it.
    const auto before = t.commandCount();
    std::uint8_t longCdb[17] = {};
    std::vector<std::uint8_t> data(8);
    ScsiResult res;
    // A 17-byte CDB and, below, an empty CDB are both rejected by the host before anything is
    // forwarded.
    EXPECT_EQ(host().drives.scsiPassThrough(v, {longCdb, ScsiDirection::In, data, {}, 10}, res),
              err::kInvalidParameter);
    EXPECT_EQ(host().drives.scsiPassThrough(v, {{}, ScsiDirection::In, data, {}, 10}, res),
              err::kInvalidParameter);
    // An unknown handle is reported as an invalid handle even though the CDB is also bad, so the
    // handle is checked first.
    EXPECT_EQ(host().drives.scsiPassThrough(Handle{0xDEAD}, {longCdb, ScsiDirection::None, {}, {}, 10}, res),
              err::kInvalidHandle);
    EXPECT_EQ(t.commandCount(), before);
    host().drives.close(v);

    Handle hid;
    ASSERT_EQ(host().hid.open(host().hid.interfacePaths().back(), kReadWrite, kShareAll, 0, hid),
              err::kSuccess);
    // HID buffers of 10 and 8 bytes are refused as invalid parameters for both writing and
    // reading.
    std::vector<std::uint8_t> shortReport(10), input(8);
    std::uint32_t n = 0;
    EXPECT_EQ(host().hid.writeReport(hid, shortReport, n), err::kInvalidParameter);
    EXPECT_EQ(host().hid.readReport(hid, input, n), err::kInvalidParameter);
    host().hid.close(hid);
}

TEST_F(SimHostFixture, SlowAnswerBeyondTheTimeoutFailsTheCall) {
    auto& t = addToken();
    vivev::sim::Fault slow;
    slow.action = vivev::sim::FaultAction::Delay;
    // A delay of 12000 ms, longer than the request's timeout allows, makes the call fail with a
    // semaphore timeout.
    slow.delayMs = 12000;
    t.injectFault(slow);
    Handle v = openVolume(host(), 'F');
    std::uint8_t cdb[12] = {};
    ScsiResult res;
    EXPECT_EQ(host().drives.scsiPassThrough(v, {cdb, ScsiDirection::None, {}, {}, 10}, res),
              err::kSemTimeout);
    // The simulated clock has advanced past the delay, yet nothing was counted as sleep of the
    // caller.
    EXPECT_GE(machine_.clock().nowMs(), 12000u);
    EXPECT_EQ(machine_.clock().totalSleptMs(), 0u);  // the token's delay is not a sleep of the caller
    host().drives.close(v);
}

// ---- volume locks ----

struct LockCase {
    const char* name;
    // Another program holds the volume, so lockVolume is denied.
    bool heldByOther;
    // A second handle of this process locks the volume first and is closed before the handle under
    // test is opened.
    bool lockedByOtherHandle;
    ErrorCode lock;
};

class VolumeLock : public SimHostFixture, public ::testing::WithParamInterface<LockCase> {};

TEST_P(VolumeLock, LockFollowsWhoHoldsTheVolume) {
    addToken();
    const auto& c = GetParam();
    // Zero-initialised so it is valid only when the second-handle case actually opens it.
    Handle other{};
    if (c.heldByOther) {
        machine_.holdVolume('F');
    }
    if (c.lockedByOtherHandle) {
        other = openVolume(host(), 'F');
        ASSERT_EQ(host().drives.lockVolume(other), err::kSuccess);
    }
    Handle v;
    // While the other handle holds the lock, even opening the volume is denied. Closing that
    // handle releases the lock, so the open below succeeds.
    if (c.lockedByOtherHandle) {
        // A locked volume cannot even be opened by anyone else.
        EXPECT_EQ(host().drives.open("\\\\.\\F:", kReadWrite, kShareAll, 0, v), err::kAccessDenied);
        host().drives.close(other);
    }
    v = openVolume(host(), 'F');
    EXPECT_EQ(host().drives.lockVolume(v), c.lock);
    // Dismounting is checked only when the lock was won. A lock that failed must also make
    // unlockVolume report kNotLocked.
    if (c.lock == err::kSuccess) {
        EXPECT_EQ(host().drives.dismountVolume(v), err::kSuccess);
        EXPECT_EQ(host().drives.unlockVolume(v), err::kSuccess);
    } else {
        EXPECT_EQ(host().drives.unlockVolume(v), err::kNotLocked);
    }
    host().drives.close(v);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeLock,
                         ::testing::Values(LockCase{"Free", false, false, err::kSuccess},
                                           LockCase{"HeldByOtherProgram", true, false, err::kAccessDenied},
                                           LockCase{"FreedWhenOtherHandleCloses", false, true,
                                                    err::kSuccess}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimHostFixture, VolumeHeldForAWhileLocksOnceTheOtherProgramLetsGo) {
    addToken();
    // Hold the volume for 2500 ms of simulated time.
    machine_.holdVolume('F', 2500);
    Handle v = openVolume(host(), 'F');
    int attempts = 0;
    ErrorCode e = err::kAccessDenied;
    // Attempts at 0, 1000 and 2000 ms fail. The attempt at 3000 ms wins, and the loop's increment
    // after that success brings the count to 4.
    for (; attempts < 6 && e != err::kSuccess; ++attempts) {
        e = host().drives.lockVolume(v);
        if (e != err::kSuccess) {
            host().system.sleep(1000);
        }
    }
    EXPECT_EQ(e, err::kSuccess);
    EXPECT_EQ(attempts, 4);
    // The machine's own count of lock attempts agrees with the test's count.
    EXPECT_EQ(machine_.volume('F').lockAttempts, 4u);
    host().drives.close(v);
    EXPECT_EQ(machine_.volume('F').lockedBy, 0u);  // closing the handle releases the lock
}

// ---- file systems read back from the medium ----

struct FatCase {
    const char* name;
    const char* mkfsArgs;
    std::uint32_t sizeKiB;
    bool mbr;  // the volume sits in the first partition behind an MBR
};

class FatVolume : public SimHostFixture, public ::testing::WithParamInterface<FatCase> {};

TEST_P(FatVolume, FreeSpaceAndLabelMatchMtools) {
    addToken();
    const auto& c = GetParam();
    TempDir dir;
    auto img = dir / "disk.img";
    // With an MBR, the file system starts 2048 sectors (1 MiB) into the image.
    const std::uint32_t offsetSectors = c.mbr ? 2048 : 0;
    // Creates the file and sizes it, so that mkfs.fat writes into an existing image of exactly
    // sizeKiB.
    std::ofstream(img).close();
    std::filesystem::resize_file(img, std::uint64_t{c.sizeKiB} * 1024);
    const std::string offsetArg = c.mbr ? " --offset=2048" : "";
    // The last argument is the file-system size in KiB, less the MBR gap. For Fat16BehindMbr that
    // is 5120 − 2048 / 2 = 4096 KiB.
    ASSERT_EQ(
        std::system(("mkfs.fat " + std::string(c.mkfsArgs) + offsetArg + " -n VIVEVTEST " + img.string() +
                     " " + std::to_string(c.sizeKiB - offsetSectors / 2) + " >/dev/null 2>&1")
                        .c_str()),
        0);
    auto image = readFile(img);
    if (c.mbr) {
        image[446 + 4] = 0x0E;  // FAT16 LBA
        // The partition spans from the gap to the image end. For Fat16BehindMbr that is 5120 × 2 −
        // 2048 = 8192 sectors from sector 2048, stored little-endian in the first MBR entry.
        const std::uint32_t start = offsetSectors, count = c.sizeKiB * 2 - offsetSectors;
        for (int i = 0; i < 4; ++i) {
            image[446 + 8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
            image[446 + 12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
        image[510] = 0x55;
        image[511] = 0xAA;
        std::ofstream(img, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // A file on the volume, so the free space is not simply everything.
    std::ofstream(dir / "data.bin", std::ios::binary) << std::string(300000, 'x');
    // The "@@1M" suffix points mtools at the partition 1 MiB into the image, matching the
    // 2048-sector offset.
    const std::string mtarget = img.string() + (c.mbr ? "@@1M" : "");
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -i " + mtarget + " " + (dir / "data.bin").string() +
                           " ::DATA.BIN >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string listing = runCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + mtarget + " ::").text;
    auto pos = listing.find(" bytes free");
    ASSERT_NE(pos, std::string::npos) << listing;
    // Keeps the text before " bytes free", then only its last line, then drops the spaces mdir
    // puts between digit groups, leaving a plain number for stoull.
    std::string free = listing.substr(0, pos);
    free = free.substr(free.find_last_of('\n') + 1);
    free.erase(std::remove(free.begin(), free.end(), ' '), free.end());

    // The image is read again because the MBR rewrite and the mcopy both changed the file after
    // the first read.
    writeImage(host(), 'F', readFile(img), 512);
    DiskSpace space;
    std::u16string label;
    ASSERT_EQ(host().fileSystem.diskFreeSpace(u"F:\\", space), err::kSuccess);
    ASSERT_EQ(host().fileSystem.volumeLabel(u"F:\\", label), err::kSuccess);
    // The free space the host reads off the token must equal what mdir computed from the same
    // image.
    EXPECT_EQ(space.freeBytesAvailable, std::stoull(free));
    EXPECT_LT(space.freeBytesAvailable, space.totalBytes);
    EXPECT_EQ(label, u"VIVEVTEST");
}

// The cases cover FAT12, FAT16 and FAT32 at offset 0, plus FAT16 inside a partition.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolume,
                         ::testing::Values(FatCase{"Fat12", "-F 12", 2048, false},
                                           FatCase{"Fat16", "-F 16 -s 1", 4096, false},
                                           FatCase{"Fat32", "-F 32 -s 1", 34816, false},
                                           FatCase{"Fat16BehindMbr", "-F 16 -s 1", 5120, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A boot sector damaged field by field must give a clear error, never a read outside the unit.
struct Patch {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};
struct BadBoot {
    const char* name;
    std::vector<Patch> patches;
};

class DamagedFat : public SimHostFixture, public ::testing::WithParamInterface<BadBoot> {};

TEST_P(DamagedFat, IsReportedAsUnrecognised) {
    addToken();
    TempDir dir;
    auto img = dir / "disk.img";
    // A valid 8192 KiB FAT16 image; each case then damages it.
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -s 1 -C " + img.string() + " 8192 >/dev/null 2>&1").c_str()), 0);
    auto image = readFile(img);
    const auto& c = GetParam();
    // Patch offsets are boot-sector fields: bytes per sector at 11, sectors per cluster at 13, FAT
    // count at 16, the 16-bit total at 19, the 32-bit total at 32, sectors per FAT at 22, and the
    // signature at 510.
    for (const auto& p : c.patches) {
        std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    writeImage(host(), 'F', image, 512);
    DiskSpace space;
    EXPECT_EQ(host().fileSystem.diskFreeSpace(u"F:\\", space), err::kUnrecognizedVolume);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedFat,
    ::testing::Values(BadBoot{"ZeroBytesPerSector", {{11, {0, 0}}}}, BadBoot{"OddClusterSize", {{13, {3}}}},
                      BadBoot{"NoFats", {{16, {0}}}},
                      BadBoot{"LargerThanTheUnit", {{19, {0, 0}}, {32, {0xFF, 0xFF, 0xFF, 0x7F}}}},
                      BadBoot{"FatTooSmallForClusters", {{22, {1, 0}}}},
                      BadBoot{"NoSignature", {{510, {0, 0}}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimHostFixture, IsoImageOnTheCdromUnitGivesItsLabelAndSize) {
    addToken();
    DiskSpace space;
    // The CD-ROM unit of a fresh token reads as zeros, which is no file system the host
    // recognises.
    EXPECT_EQ(host().fileSystem.diskFreeSpace(u"E:\\", space),
              err::kUnrecognizedVolume);  // nothing written yet

    TempDir dir;
    std::filesystem::create_directory(dir / "root");
    std::ofstream(dir / "root" / "readme.txt") << "token";
    auto iso = dir / "cd.iso";
    ASSERT_EQ(std::system(("genisoimage -quiet -J -V VIVEV_CD -o " + iso.string() + " " +
                           (dir / "root").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    auto image = readFile(iso);
    // ISO images are written in 2048-byte blocks, the CD-ROM unit's block size.
    writeImage(host(), 'E', image, 2048);
    std::u16string label;
    ASSERT_EQ(host().fileSystem.diskFreeSpace(u"E:\\", space), err::kSuccess);
    ASSERT_EQ(host().fileSystem.volumeLabel(u"E:\\", label), err::kSuccess);
    EXPECT_EQ(label, u"VIVEV_CD");
    // The size reported is that of the ISO image, not of the unit, and an ISO volume shows no free
    // space.
    EXPECT_EQ(space.totalBytes, image.size());
    EXPECT_EQ(space.freeBytesAvailable, 0u);
}

TEST_F(SimHostFixture, OtherDrivesAnswerFromTheMachineDescription) {
    // Drives D and Z are described only by the machine configuration, with no token behind them.
    machine_.config().plainCdLetter = 'D';
    machine_.config().networkLetter = 'Z';
    struct Case {
        const char16_t* root;
        ErrorCode error;
        DriveType type;
    };
    // The cases are the system disk, a CD drive with no medium, a network drive, and a letter
    // nothing is assigned to. Each is checked both for free space and for its drive type.
    for (Case c :
         {Case{u"C:\\", err::kSuccess, DriveType::Fixed}, Case{u"D:\\", err::kNotReady, DriveType::CdRom},
          Case{u"Z:\\", err::kSuccess, DriveType::Remote},
          Case{u"Q:\\", err::kPathNotFound, DriveType::NoRootDir}}) {
        DiskSpace space;
        EXPECT_EQ(host().fileSystem.diskFreeSpace(c.root, space), c.error);
        std::string root(1, static_cast<char>(c.root[0]));
        EXPECT_EQ(host().drives.driveType(root + ":\\"), c.type);
    }
}

}  // namespace
}  // namespace vivev::platform::sim::test
