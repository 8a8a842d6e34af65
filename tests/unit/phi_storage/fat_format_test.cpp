/*
 * Formats sparse image files through formatFat and checks the result two ways: with external
 * checkers (fsck.fat, mdir and minfo through the test support helpers) and by reading raw
 * boot-region fields back from the image. The parameterised suite covers the FAT type boundaries,
 * label handling, range clears against chunked writes, alignment units and the flash geometry
 * byte. The remaining tests pin the FAT16 size fields, FAT32 FSInfo and backup placement, how a
 * failing sink command ends the format, layout refusal and the label text rules. Each ImageSink is
 * destroyed at the end of its own block, closing its file, before the image is read back.
 */
#include "phi/storage/fat_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_check.h"
#include "tests/unit/phi_storage/image_sink.h"

namespace vivev::phi::storage {
namespace {

using test::ImageSink;
using test::TempDir;

// One format scenario: the unit size, whether the formatter may clear ranges, the label as given
// and as mdir should show it, and the partition type expected for the resulting FAT type.
struct FormatCase {
    const char* name;
    std::uint32_t totalSectors;
    bool rangeClear;
    std::string label;          // as the user typed it
    std::string expectedLabel;  // empty: no label
    std::uint8_t partitionType;
    // These defaults serve most cases, so a case writes the last two fields only when it differs.
    std::uint32_t alignmentUnit = 2048;
    std::uint8_t flashGeometry = 0;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.name;
}

// Reads one 512-byte sector at lba; lba is 64-bit, so the byte offset does not wrap for large
// images.
std::vector<std::uint8_t> readSector(const std::filesystem::path& image, std::uint64_t lba) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    std::vector<std::uint8_t> s(512);
    in.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
}

// Assembles width bytes starting at offset at as a little-endian value, walking from the highest
// byte down and shifting each lower byte in; bytes 0x00 0x01 with width 2 give 0x0100, which is
// 256.
std::uint32_t le(const std::vector<std::uint8_t>& s, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | s[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// mdir's label line without the padding it prints after the label.
std::string labelLine(const std::string& text) {
    // Returns an empty string when mdir printed no label line, so a comparison with an expected
    // label fails visibly.
    const auto at = text.find(" Volume in drive");
    if (at == std::string::npos) {
        return {};
    }
    // With no newline after the label, find returns npos and the length passed to substr still
    // reaches to the end of the text.
    std::string line = text.substr(at, text.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

class CleanFormat : public ::testing::TestWithParam<FormatCase> {};

// Formats over an old volume's bytes and lets fsck.fat and mtools judge the result.
TEST_P(CleanFormat, CheckersFindACleanEmptyVolumeWithTheLabel) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const auto image = dir.path() / "unit.img";
    // The typed label passes through volumeLabelText before reaching the options, as the
    // expectedLabel column assumes.
    const std::string label = volumeLabelText(c.label);
    {
        ImageSink sink(image, c.totalSectors);
        // Only the first 48 MiB, or the whole unit when it is smaller, gets the non-zero pattern,
        // so large images stay mostly sparse.
        sink.fillGarbage(std::min<std::uint64_t>(std::uint64_t{c.totalSectors} * 512, 48u << 20));
        FatFormatOptions o;
        o.totalSectors = c.totalSectors;
        o.unit = 1;
        o.label = label;
        o.rangeClear = c.rangeClear;
        o.alignmentUnit = c.alignmentUnit;
        o.flashGeometry = c.flashGeometry;
        o.serialBase = 12345;
        ASSERT_EQ(formatFat(sink, o), 0);
        // outside is set by the sink whenever a write or a clear reaches past the image's sector
        // count.
        EXPECT_FALSE(sink.outside);
        // Range-clearing cases must issue at least one clear; chunked cases must zero regions
        // through writes alone.
        if (c.rangeClear) {
            EXPECT_GT(sink.clears, 0);
        } else {
            EXPECT_EQ(sink.clears, 0);
        }
    }
    const auto part = test::readFirstPartition(image);
    EXPECT_EQ(part.type, c.partitionType);
    // The partition must end exactly at the unit's last sector.
    EXPECT_EQ(std::uint64_t{part.startSector} + part.sectors, c.totalSectors);

    // fsck.fat checks only the partition's byte range, starting at its first sector.
    const auto fsck = test::fsckPartition(image, std::uint64_t{part.startSector} * 512,
                                          std::uint64_t{part.sectors} * 512, dir.path());
    EXPECT_TRUE(fsck.clean) << fsck.text;

    const auto dirOut = test::mtools("mdir", image, std::uint64_t{part.startSector} * 512);
    EXPECT_EQ(dirOut.status, 0) << dirOut.text;
    // An empty root shows that none of the old bytes were taken for directory entries.
    EXPECT_NE(dirOut.text.find("No files"), std::string::npos) << dirOut.text;
    // Cases expecting no label, including the UNKNOW_X marker, must show mdir's no-label text
    // instead of a label line.
    if (c.expectedLabel.empty()) {
        EXPECT_NE(dirOut.text.find("has no label"), std::string::npos) << dirOut.text;
    } else {
        EXPECT_EQ(labelLine(dirOut.text), " Volume in drive : is " + c.expectedLabel) << dirOut.text;
    }
    // minfo must read the volume without error; its text is not inspected.
    const auto info = test::mtools("minfo", image, std::uint64_t{part.startSector} * 512);
    EXPECT_EQ(info.status, 0) << info.text;
}

// Sizes sit on both sides of the FAT12/FAT16 boundary (32679/32680) and the FAT16/FAT32 boundary
// (4194303/4194304). Labels longer than eleven characters are cut to eleven, characters such as *,
// . and ? become underscores, and the units 3000 and 1 exercise a non-power-of-two unit and a
// single-sector unit.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CleanFormat,
    ::testing::Values(
        FormatCase{"Fat12NoLabelChunked", 20000, false, "", "", 0x01},
        FormatCase{"Fat12UnknownMarkerRangeClear", 32679, true, "UNKNOW_X", "", 0x01},
        FormatCase{"Fat12TinyRangeClear", 200, true, "TINY", "TINY", 0x01},
        FormatCase{"Fat16SmallestChunked", 32680, false, "DATA", "DATA", 0x0E},
        FormatCase{"Fat16Total16RangeClear", 65536, true, "ABCDEFGHIJKLMNO", "ABCDEFGHIJK", 0x0E},
        FormatCase{"Fat16Total32Chunked", 65537, false, "VIVEV", "VIVEV", 0x0E},
        FormatCase{"Fat16LabelWithInvalidCharacters", 70000, true, "a*b.c?d", "a_b_c_d", 0x0E},
        FormatCase{"Fat16OneGibRangeClear", 2097152, true, "ONE GIB", "ONE GIB", 0x0E},
        FormatCase{"Fat16LargestChunked", 4194303, false, "", "", 0x0E},
        FormatCase{"Fat32TwoGibRangeClear", 4194304, true, "TWO", "TWO", 0x0C},
        FormatCase{"Fat32TwoGibChunkedUnalignedUnit", 4194304, false, "", "", 0x0C, 3000},
        FormatCase{"Fat32ByteAlignedUnitRaisesReserved", 4194304 + 777, true, "X", "X", 0x0C, 1},
        FormatCase{"Fat32LargeFlashCluster", 4194304, false, "FLASH", "FLASH", 0x0C, 2048, 0x48},
        FormatCase{"Fat32EightGibChunked", 16777216, false, "EIGHT GIB", "EIGHT GIB", 0x0C}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FatFormat, Fat16StoresItsSizeInTheFieldThatFits) {
    struct Case {
        std::uint32_t total;
        std::uint32_t total16;
        std::uint32_t total32;
    };
    // The partition starts at sector 32, so its boot sector is read there and the partition sizes
    // are the totals minus 32. For 65536 the 16-bit field at 0x13 holds 65504 and the 32-bit field
    // at 0x20 is zero. For 65537 the test expects the reverse, with 65505 in the 32-bit field,
    // even though that count would still fit in 16 bits.
    for (const Case c : {Case{65536, 65536 - 32, 0}, Case{65537, 0, 65537 - 32}}) {
        TempDir dir;
        const auto image = dir.path() / "unit.img";
        {
            ImageSink sink(image, c.total);
            FatFormatOptions o;
            o.totalSectors = c.total;
            ASSERT_EQ(formatFat(sink, o), 0);
        }
        const auto boot = readSector(image, 32);
        EXPECT_EQ(le(boot, 0x13, 2), c.total16) << c.total;
        EXPECT_EQ(le(boot, 0x20, 4), c.total32) << c.total;
        // The file-system type string at 0x36 is space-padded to eight bytes.
        EXPECT_EQ(std::string(boot.begin() + 0x36, boot.begin() + 0x3E), "FAT16   ");
    }
}

TEST(FatFormat, Fat32FsInfoCountsTheRealFreeClusters) {
    TempDir dir;
    const auto image = dir.path() / "unit.img";
    FatLayout layout;
    // The layout is computed independently with the same size and unit, so the expected free count
    // comes from the same cluster total the formatter works with.
    ASSERT_EQ(computeLayout({4194304, 2048, 0}, layout), LayoutStatus::Ok);
    {
        ImageSink sink(image, 4194304);
        FatFormatOptions o;
        o.totalSectors = 4194304;
        o.alignmentUnit = 2048;
        ASSERT_EQ(formatFat(sink, o), 0);
    }
    // FSInfo follows the boot sector at partition start 8064, and its backup sits one sector past
    // the backup boot sector. Offset 488 holds the free-cluster count, which must be one less than
    // the cluster total, the one cluster being taken by the empty root directory.
    for (const std::uint32_t at : {8064u + 1, 8064u + 9}) {
        const auto fsInfo = readSector(image, at);
        EXPECT_EQ(le(fsInfo, 488, 4), layout.clusters - 1);
    }
    // The backup boot sector must equal the primary byte for byte, and the field at 0x32 must
    // point to it at relative sector 8.
    const auto boot = readSector(image, 8064);
    EXPECT_EQ(boot, readSector(image, 8064 + 8));
    EXPECT_EQ(le(boot, 0x32, 2), 8u);
}

TEST(FatFormat, FailingWriteEndsTheFormatWithItsResult) {
    // The sink returns failResult on the failAt-th command (1-based); formatFat must stop there
    // and return that value unchanged.
    for (const int failAt : {1, 2, 5}) {
        TempDir dir;
        ImageSink sink(dir.path() / "unit.img", 65536);
        sink.failAtCall = failAt;
        sink.failResult = -2;
        FatFormatOptions o;
        o.totalSectors = 65536;
        EXPECT_EQ(formatFat(sink, o), -2) << failAt;
        // calls equal to failAt proves that no write or clear was issued after the failing one.
        EXPECT_EQ(sink.calls, failAt) << "no command after the failing one";
    }
}

TEST(FatFormat, RefusedLayoutWritesNothing) {
    TempDir dir;
    ImageSink sink(dir.path() / "unit.img", 8u << 20);
    FatFormatOptions o;
    o.totalSectors = 8u << 20;
    // A zero alignment unit makes the layout fail, and formatFat must report kFormatLayoutRefused
    // before issuing any command to the sink.
    o.alignmentUnit = 0;
    EXPECT_EQ(formatFat(sink, o), kFormatLayoutRefused);
    EXPECT_EQ(sink.calls, 0);
}

TEST(FatFormat, LabelTextStopsAtZeroAndElevenCharacters) {
    // A 5000-character input yields its first eleven characters.
    std::string huge(5000, 'Q');
    EXPECT_EQ(volumeLabelText(huge), "QQQQQQQQQQQ");
    // The zero at index 2 ends the text, so the 'C' after it is dropped.
    const char withZero[] = {'A', 'B', '\0', 'C'};
    EXPECT_EQ(volumeLabelText(withZero), "AB");
    // Empty text and the exact markers UNKNOW_X and UNKNOW_XYZ get no label entry, while UNKNOW_
    // alone still gets one.
    EXPECT_FALSE(hasLabelEntry(""));
    EXPECT_FALSE(hasLabelEntry("UNKNOW_X"));
    EXPECT_FALSE(hasLabelEntry("UNKNOW_XYZ"));
    EXPECT_TRUE(hasLabelEntry("UNKNOW_"));
}

}  // namespace
}  // namespace vivev::phi::storage
