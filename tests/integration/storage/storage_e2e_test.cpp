// End to end on a virtual token: real ISO images made by genisoimage written through the API and
// through CPhiToken, and a CD resize through CPhiToken followed by a re-attach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device/phi_token.h"
#include "platform/posix/named_objects_posix.h"
#include "tests/support/scoped_named_objects.h"
#include "tests/unit/phi_storage/storage_fixture.h"

namespace vivev::phi::testing {
namespace {

// Largest write per call: 64 KiB, which is 32 blocks of kBlock bytes. The wrapper test shows 33
// blocks are refused.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint32_t kBlock = 2048;

std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes an image the way the CD page does: 64 KiB pieces of 32 blocks from block 0, the last piece
// padded with zeros to whole blocks.
using BlockWriter = std::function<void(std::uint32_t first, std::uint32_t count, const std::uint8_t* data)>;

// Returns the number of blocks written. A 100000-byte image, for example, goes out as 32 blocks
// from the first 65536 bytes, then 34464 bytes rounded up to 17 blocks with 352 zero bytes of
// padding, returning 49.
std::uint32_t writeImage(const std::vector<std::uint8_t>& image, const BlockWriter& write) {
    std::uint32_t block = 0;
    for (std::size_t at = 0; at < image.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, image.size() - at);
        std::vector<std::uint8_t> piece(image.begin() + static_cast<std::ptrdiff_t>(at),
                                        image.begin() + static_cast<std::ptrdiff_t>(at + n));
        const auto blocks = static_cast<std::uint32_t>((n + kBlock - 1) / kBlock);
        piece.resize(std::size_t{blocks} * kBlock, 0);
        write(block, blocks, piece.data());
        block += blocks;
    }
    return block;
}

class StorageEndToEnd : public StorageTest {
protected:
    // An ISO with a 70000-byte file and an empty one, made by genisoimage.
    std::vector<std::uint8_t> makeIso(const test::TempDir& dir) {
        const auto tree = dir.path() / "tree";
        std::filesystem::create_directories(tree);
        std::vector<std::uint8_t> content(70000);
        // The pattern i*31+7 makes any misplaced or missing block change the bytes read back.
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<std::uint8_t>(i * 31 + 7);
        }
        std::ofstream(tree / "DATA.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        std::ofstream(tree / "EMPTY.TXT", std::ios::binary).flush();
        const auto iso = dir.path() / "image.iso";
        // Paths are single-quoted for the shell. A failing genisoimage is reported, but whatever
        // file exists is still read and returned, which the tests check for emptiness.
        const auto out = test::runCommand("genisoimage -quiet -R -J -V VIVEV -o '" + iso.string() + "' '" +
                                          tree.string() + "'");
        EXPECT_EQ(out.status, 0) << out.text;
        return readFile(iso);
    }

    // Reads at most 32 blocks per call, the same unit writeImage writes, so a count that is not a
    // multiple of 32 ends with a short read.
    std::vector<std::uint8_t> readCd(std::uint32_t blocks) {
        std::vector<std::uint8_t> all;
        for (std::uint32_t b = 0; b < blocks; b += 32) {
            const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(32, blocks - b));
            const auto part = readBlocks(cdUnit(), b, n);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // Called after plug and before a CPhiToken is built. It points the host at the fixture's
    // named-object set, then hands the host to CPhiToken's static setter.
    void bindWrapper() {
        host().host().namedObjects = &namedObjects_.objects();
        device::CPhiToken::StSetHost(host().host());
    }

    // Lives as long as the fixture, so the pointer bindWrapper stores stays valid for the whole
    // test.
    test::ScopedNamedObjects namedObjects_{"storagetest"};
};

// Unit sizes are multiples of kMiB, the same unit the resize test compares unitSectors against.
vsim::TokenModel isoToken() {
    vsim::TokenModel m;
    m.flashSectors = 128 * kMiB;
    m.cdSectors = 16 * kMiB;
    return m;
}

TEST_F(StorageEndToEnd, IsoWrittenThroughTheApiReadsBackIdentical) {
    plug(isoToken());
    test::TempDir dir;
    const auto iso = makeIso(dir);
    ASSERT_FALSE(iso.empty());
    const char cd = cdLetter();
    const auto blocks =
        writeImage(iso, [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* data) {
            ASSERT_EQ(Phi_WriteBlockCDROM(cd, first, count, data), PHI_OK);
        });
    ASSERT_EQ(Phi_SetDevice_MediaChanged(cd), PHI_OK);
    // The comparison is exact because genisoimage writes whole 2048-byte sectors, so writeImage
    // adds no padding.
    EXPECT_EQ(readCd(blocks), iso);

    // The image on the unit is a file system other tools read: both files are there.
    const auto dump = dir.path() / "readback.iso";
    const auto back = readCd(blocks);
    std::ofstream(dump, std::ios::binary)
        .write(reinterpret_cast<const char*>(back.data()), static_cast<std::streamsize>(back.size()));
    const auto listing = test::runCommand("isoinfo -R -l -i '" + dump.string() + "'");
    // isoinfo -l prints each file's size, so finding 70000 confirms DATA.BIN kept its full length.
    EXPECT_NE(listing.text.find("70000"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("DATA.BIN"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("EMPTY.TXT"), std::string::npos) << listing.text;
}

TEST_F(StorageEndToEnd, IsoWrittenThroughTheWrapperReadsBackIdentical) {
    plug(isoToken());
    bindWrapper();
    test::TempDir dir;
    const auto iso = makeIso(dir);
    device::CPhiToken token(diskLetter(), diskLetter(), cdLetter());
    const auto blocks =
        writeImage(iso, [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* data) {
            token.WriteBlockCDROM(first, count, data);
        });
    token.SetDevice_CD_MediaChanged();
    EXPECT_EQ(readCd(blocks), iso);

    // 33 blocks are refused with 20 and write nothing.
    std::vector<std::uint8_t> big(33 * kBlock, 0xEE);
    try {
        token.WriteBlockCDROM(blocks, 33, big.data());
        ADD_FAILURE() << "33 blocks accepted";
    } catch (const device::CPhiException& e) {
        EXPECT_EQ(e.code, PHI_BAD_PARAMETER);
    }
    // The block just past the image stays zero and the image is unchanged, so the refused call
    // wrote nothing.
    EXPECT_EQ(readBlocks(cdUnit(), blocks, 1), std::vector<std::uint8_t>(kBlock, 0));
    EXPECT_EQ(readCd(blocks), iso);
}

TEST_F(StorageEndToEnd, ResizeThroughTheWrapperAppliesAfterReattach) {
    auto& t = plug(isoToken());
    bindWrapper();
    test::TempDir dir;
    const auto iso = makeIso(dir);
    device::CPhiToken token(diskLetter(), diskLetter(), cdLetter());
    writeImage(iso, [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* data) {
        token.WriteBlockCDROM(first, count, data);
    });
    token.FormatVivevPartition("FILES", 5);
    // Taken before the resize: the CD and disk units must still add up to this total afterwards.
    const std::uint64_t total = unitSectors(cdUnit()) + unitSectors(diskUnit());

    token.ResizeCDPartition(40 * 2048);  // 40 MiB
    // The new sizes are checked only after the re-attach. The CD's first 32 blocks then read as
    // zeros, so the image does not survive the resize.
    t.replug();

    EXPECT_EQ(unitSectors(cdUnit()), 40 * kMiB);
    EXPECT_EQ(unitSectors(diskUnit()), total - 40 * kMiB);
    EXPECT_EQ(readBlocks(cdUnit(), 0, 32), std::vector<std::uint8_t>(32 * kBlock, 0));
    const auto check = checkDisk(dir);
    // The first partition must end exactly at the end of the resized disk unit.
    EXPECT_EQ(std::uint64_t{check.partition.startSector} + check.partition.sectors, unitSectors(diskUnit()));
    EXPECT_TRUE(check.fsck.clean) << check.fsck.text;

    try {
        token.ResizeCDPartition(0);
        ADD_FAILURE() << "size 0 accepted";
    } catch (const device::CPhiException& e) {
        EXPECT_EQ(e.code, PHI_BAD_PARAMETER);
    }
}

TEST_F(StorageEndToEnd, FormatThroughTheWrapperWithoutLabel) {
    plug(isoToken());
    bindWrapper();
    device::CPhiToken token(diskLetter(), diskLetter(), cdLetter());
    // Formats with an empty label and 0 as the second argument, after which mdir reports that the
    // volume has no label.
    token.FormatVivevPartition("", 0);
    test::TempDir dir;
    const auto check = checkDisk(dir);
    EXPECT_TRUE(check.fsck.clean) << check.fsck.text;
    EXPECT_NE(check.mdir.text.find("has no label"), std::string::npos) << check.mdir.text;
}

}  // namespace
}  // namespace vivev::phi::testing
