// Data written through the token comes back, lands in a sparse backing file, survives a reopen, and
// a re-attach rebuilds the units from the stored "INFO" page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "tests/unit/sim_firmware/token_helpers.h"

namespace vivev::sim {
namespace {

using namespace proto;
using testing::send;
using testing::senseOf;
using Bytes = std::vector<std::uint8_t>;

// 7 × 512 is a multiple of 256, so the i / 512 term is what makes each 512-byte sector differ from
// the one before it.
Bytes pattern(std::size_t n, std::uint8_t base) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(base + i * 7 + i / 512);
    }
    return b;
}

class StorageTest : public ::testing::Test {
protected:
    VirtualToken token;  // type 21: disk unit 0, CD-ROM unit 1 (2048-byte blocks)
};

// Each case writes and reads back whole blocks, so the CD-ROM cases move 2048 bytes per block. The
// pattern base is the LBA truncated to a byte; for example, 1000001 gives 65.
TEST_F(StorageTest, BlockWritesReadBackOnBothUnits) {
    struct Case {
        std::uint8_t unit;
        std::uint32_t lba;
        std::uint16_t blocks;
        std::uint32_t blockSize;
    };
    for (const auto& c :
         {Case{0, 0, 32, 512}, Case{0, 1000001, 3, 512}, Case{1, 0, 32, 2048}, Case{1, 65535, 1, 2048}}) {
        SCOPED_TRACE(::testing::Message() << "unit " << int(c.unit) << " lba " << c.lba);
        const Bytes data = pattern(std::size_t{c.blocks} * c.blockSize, static_cast<std::uint8_t>(c.lba));
        ASSERT_EQ(send(token, c.unit, cmd::write10(c.lba, c.blocks), 0, data).status, scsi_status::kGood);
        auto r = send(token, c.unit, cmd::read10(c.lba, c.blocks), static_cast<std::uint32_t>(data.size()));
        ASSERT_EQ(r.status, scsi_status::kGood);
        EXPECT_EQ(r.data, data);
    }
}

// A vendor write takes 512-byte sectors on the unit named by its unit byte, where 0xFF means the
// unit the command was sent to. The write-status page then holds a little-endian code at 0 and, in
// each case here, 0x0042 at 2.
TEST_F(StorageTest, VendorSectorWriteTargetsTheUnitAndRecordsItsStatus) {
    struct Case {
        std::string name;
        std::uint8_t addressed;
        std::uint8_t unitByte;
        std::uint32_t start;
        std::uint32_t count;
        std::uint16_t status;
    };
    // Size of the CD-ROM unit in 512-byte sectors, so a 2-sector write starting at cdSectors - 1
    // runs past its end.
    const std::uint32_t cdSectors = 262144;
    const Case cases[] = {
        {"cd through unit 255", 1, 0xFF, 12, 52, write_status::kOk},
        {"disk named from the cd drive", 1, 0, 8, 2, write_status::kOk},
        {"past the cd end", 1, 0xFF, cdSectors - 1, 2, write_status::kOutOfRange},
        {"unit that does not exist", 0, 3, 0, 1, write_status::kBadParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = pattern(std::size_t{c.count} * 512, 3);
        auto w = send(token, c.addressed, cmd::vendorWrite(c.unitByte, c.start, c.count), 0, data);
        // The SCSI status must be good exactly when the recorded write status is kOk.
        EXPECT_EQ(w.status == scsi_status::kGood, c.status == write_status::kOk);
        auto s = send(token, c.addressed, cmd::writeStatus(), 512).data;
        EXPECT_EQ(getLe16(s, 0), c.status);
        EXPECT_EQ(getLe16(s, 2), 0x0042);
        if (c.status == write_status::kOk) {
            // The data is read back through the unit that took the write. The CD-ROM unit holds
            // four sectors per block, so the range is widened to whole blocks: start 12 and count
            // 52 give first 3 and last (12 + 52 + 3) / 4 = 16. skip counts the sectors before
            // start inside the first block, here 0.
            const std::uint8_t unit = c.unitByte == 0xFF ? c.addressed : c.unitByte;
            const std::uint32_t blockSectors = unit == 1 ? 4 : 1;
            const std::uint32_t first = c.start / blockSectors;
            const std::uint32_t last = (c.start + c.count + blockSectors - 1) / blockSectors;
            auto r = send(token, unit, cmd::read10(first, static_cast<std::uint16_t>(last - first)),
                          (last - first) * blockSectors * 512);
            const std::size_t skip = (c.start - first * blockSectors) * 512;
            EXPECT_EQ(Bytes(r.data.begin() + skip, r.data.begin() + skip + data.size()), data);
        }
    }
}

// Two refusals: the device protection is active, or the CD-ROM unit is write-protected. Both give
// the write-protected sense, and only the write-status page tells them apart.
TEST(Storage, ProtectedDeviceAndUnitsRefuseVendorWrites) {
    struct Case {
        std::string name;
        bool deviceActive;
        bool cdProtected;
        std::uint16_t status;
    };
    for (const auto& c : {Case{"no login", true, false, write_status::kNoLogin},
                          Case{"cd write-protected", false, true, write_status::kDeviceError}}) {
        SCOPED_TRACE(c.name);
        TokenModel m;
        m.deviceProtection.active = c.deviceActive;
        m.cdWriteProtected = c.cdProtected;
        VirtualToken token(m);
        Bytes data(512, 1);
        auto w = send(token, 1, cmd::vendorWrite(0xFF, 0, 1), 0, data);
        EXPECT_EQ(senseOf(w), sense::kWriteProtected);
        EXPECT_EQ(getLe16(send(token, 1, cmd::writeStatus(), 512).data, 0), c.status);
    }
}

// The clear is sent through unit 1 but names unit 0, sector 110 and count 20. It zeroes disk
// sectors 110 to 129, which are offsets 10 to 29 in the 64 sectors written from 100.
TEST_F(StorageTest, RangeClearZeroesOnlyTheRange) {
    const Bytes data = pattern(64 * 512, 9);
    ASSERT_EQ(send(token, 0, cmd::write10(100, 64), 0, data).status, scsi_status::kGood);
    ASSERT_EQ(send(token, 1, cmd::rangeClear(0, 110, 20)).status, scsi_status::kGood);
    auto r = send(token, 0, cmd::read10(100, 64), 64 * 512).data;
    for (std::size_t s = 0; s < 64; ++s) {
        const bool cleared = s >= 10 && s < 30;
        Bytes got(r.begin() + s * 512, r.begin() + (s + 1) * 512);
        Bytes want = cleared ? Bytes(512, 0) : Bytes(data.begin() + s * 512, data.begin() + (s + 1) * 512);
        EXPECT_EQ(got, want) << "sector " << 100 + s;
    }
}

// With no backing file in the model, the token makes a temporary one that exists while the token
// lives and is gone after its destructor runs.
TEST(Storage, TemporaryBackingFileGoesWithTheToken) {
    std::string path;
    {
        VirtualToken token;
        path = token.backingPath();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Each test gets its own backing file in the temp directory, named from the process id and the
// test name. The file is removed before and after the test, so the test starts with none and
// leaves none. Setting model.backingFile lets the file outlive each token.
class ReattachTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("vivev-reattach-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        std::filesystem::remove(path);
        model.backingFile = path;
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Returns the current INFO page, the first 512 of the 528 bytes read, with the big-endian
    // CD-ROM sector count at 508 replaced.
    static Bytes infoWithCd(VirtualToken& t, std::uint32_t cdSectors) {
        auto page = send(t, 0, cmd::infoRead(kSelectorInfo), 528).data;
        page.resize(512);
        putBe32(page, 508, cdSectors);
        return page;
    }

    std::string path;
    TokenModel model;
};

// The new size is stored at once, but the unit split changes only on replug. With 1048576 CD-ROM
// sectors, the disk gets 16777216 - 1048576 = 15728640 sectors, and read capacity reports the last
// 2048-byte block as 1048576 / 4 - 1 = 262143.
TEST_F(ReattachTest, NewCdSizeTakesEffectOnlyAfterReattach) {
    VirtualToken token(model);
    const Bytes head = pattern(4096, 42);
    ASSERT_EQ(send(token, 0, cmd::write10(0, 8), 0, head).status, scsi_status::kGood);

    const std::uint32_t newCd = 1048576;  // 512 MiB
    ASSERT_EQ(send(token, 0, cmd::infoWrite(), 0, infoWithCd(token, newCd)).status, scsi_status::kGood);
    EXPECT_EQ(token.units()[1].sectors, 262144u) << "still the old boundary";
    EXPECT_EQ(getBe32(send(token, 0, cmd::infoRead(kSelectorInfo), 528).data, 508), newCd);

    token.replug();
    auto units = token.units();
    EXPECT_EQ(units[1].sectors, newCd);
    EXPECT_EQ(units[0].sectors, 16777216u - newCd);
    auto cap = send(token, 1, cmd::readCapacity(), 8).data;
    EXPECT_EQ(getBe32(cap, 0), newCd / 4 - 1);
    auto table = send(token, 0, cmd::partitionTable(), 512).data;
    EXPECT_EQ(getLe32(table, 1 + 8 + 4), newCd);
    EXPECT_EQ(send(token, 0, cmd::read10(0, 8), 4096).data, head) << "the disk keeps its place in the flash";
}

// A CD-ROM size of 0xFFFFF800 sectors exceeds the whole flash, yet the token still builds two
// units. The disk gets 2048 sectors and the CD-ROM unit takes the other 16775168.
TEST_F(ReattachTest, AnOversizedCdSizeStillLeavesTheDiskAGranule) {
    VirtualToken token(model);
    ASSERT_EQ(send(token, 0, cmd::infoWrite(), 0, infoWithCd(token, 0xFFFFF800)).status, scsi_status::kGood);
    token.replug();
    auto units = token.units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].sectors, 2048u);
    EXPECT_EQ(units[1].sectors, 16777216u - 2048u);
}

// A second token on the same path must read back the data, the stored INFO page and the interface
// made permanent with 'C'. The test requires 0 in the first byte of setPermanent's answer.
TEST_F(ReattachTest, ReopenedBackingFileKeepsDataInfoAndDefaultInterface) {
    const Bytes data = pattern(2048, 5);
    {
        VirtualToken token(model);
        ASSERT_EQ(send(token, 0, cmd::write10(3, 4), 0, data).status, scsi_status::kGood);
        ASSERT_EQ(send(token, 0, cmd::infoWrite(), 0, infoWithCd(token, 524288)).status, scsi_status::kGood);
        ASSERT_EQ(send(token, 0, cmd::setPermanent('C'), 512).data[0], 0);
    }
    VirtualToken token(model);
    EXPECT_EQ(token.units()[1].sectors, 524288u);
    EXPECT_EQ(token.currentInterface(), UsbInterface::Ccid);
    EXPECT_EQ(send(token, 0, cmd::read10(3, 4), 2048).data, data);
}

// The first token creates the file at the default flash size. A model naming 4194304 sectors must
// not open that file, so the constructor throws.
TEST_F(ReattachTest, ReopeningWithAnotherFlashSizeIsRefused) {
    { VirtualToken token(model); }
    model.flashSectors = 4096 * 1024;
    EXPECT_THROW(VirtualToken token(model), std::runtime_error);
}

// A damaged backing file is the token's data gone wrong: it is refused and left as it was, never
// rewritten or filled with zeros.
TEST_F(ReattachTest, DamagedBackingFilesAreRefusedAndLeftAsTheyAre) {
    struct Damage {
        const char* name;
        void (*apply)(const std::string& path);
    };
    const Damage damages[] = {
        {"cut to 100 bytes", [](const std::string& p) { std::filesystem::resize_file(p, 100); }},
        {"cut to half",
         [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
        {"magic byte flipped",
         [](const std::string& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2);
             f.put('X');
         }},
        {"longer than the token",
         [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) + 512); }},
    };
    model.flashSectors = 65536;
    model.cdSectors = 8192;
    // The header and the data written: what a repair would have touched.
    const auto head = [this] {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(64 * 1024, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        // The file is removed so the next token builds a fresh one instead of opening the file
        // damaged by the previous case.
        std::filesystem::remove(path);
        {
            VirtualToken token(model);
            ASSERT_EQ(send(token, 0, cmd::write10(0, 8), 0, pattern(4096, 9)).status, scsi_status::kGood);
        }
        // The size and head are taken after the damage, so the checks below show that opening did
        // not change the file.
        d.apply(path);
        const auto size = std::filesystem::file_size(path);
        const auto before = head();
        // Opening must throw std::runtime_error with a message that contains the path. Reaching
        // ADD_FAILURE means the damage was accepted.
        try {
            VirtualToken token(model);
            ADD_FAILURE() << "a damaged backing file was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(std::filesystem::file_size(path), size);
        EXPECT_EQ(head(), before);
    }
}

// The fault cuts the 8-sector write off partway. After replug, the first 4 sectors (2048 bytes)
// hold the data and the last 4 read as zeros.
TEST_F(StorageTest, VanishingMidWriteStoresTheFirstHalf) {
    const Bytes data = pattern(8 * 512, 77);
    token.injectFault({.cdbPrefix = {op::kWrite10}, .action = FaultAction::VanishMidTransfer});
    EXPECT_EQ(send(token, 0, cmd::write10(0, 8), 0, data).io, IoStatus::NoDevice);
    token.replug();
    auto r = send(token, 0, cmd::read10(0, 8), 8 * 512).data;
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 2048), Bytes(data.begin(), data.begin() + 2048));
    EXPECT_EQ(Bytes(r.begin() + 2048, r.end()), Bytes(2048, 0));
}

TEST_F(StorageTest, MediaChangeAndRefreshBumpTheUnitGeneration) {
    ASSERT_EQ(send(token, 1, cmd::mediaChanged()).status, scsi_status::kGood);
    ASSERT_EQ(send(token, 1, cmd::unitRefresh(0)).status, scsi_status::kGood);
    ASSERT_EQ(send(token, 1, cmd::unitRefresh(0xFF)).status, scsi_status::kGood);
    auto units = token.units();
    EXPECT_EQ(units[0].mediaGeneration, 1u);
    EXPECT_EQ(units[1].mediaGeneration, 2u);
}

}  // namespace
}  // namespace vivev::sim
