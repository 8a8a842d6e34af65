// The controller answers every command of the catalogue with the fields the utility reads, for both
// families; refuses malformed blocks with CHECK CONDITION; and honours injected faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/firmware/layout.h"
#include "tests/unit/sim_firmware/token_helpers.h"

namespace vivev::sim {
namespace {

using namespace proto;
using testing::send;
using testing::senseOf;
using Bytes = std::vector<std::uint8_t>;

// le16 and le32 write the low byte first; be16 and be32 write the high byte first. Answers mix
// both orders: READ CAPACITY and the plain block's chip id are big-endian, while vendor pages and
// attributes are little-endian.
Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes le32(std::uint32_t v) {
    Bytes b(4);
    putLe32(b, 0, v);
    return b;
}
Bytes be16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes be32(std::uint32_t v) {
    Bytes b(4);
    putBe32(b, 0, v);
    return b;
}
// Copies the characters without a terminator, so a field compares only its text bytes.
Bytes str(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct Field {
    std::size_t offset;
    // Bytes expected at offset in the answer data; the rest of the answer is not checked.
    Bytes bytes;
};

// One catalogue command: the unit it is sent to, the block, the length the host asks for, the
// exact data length expected back, and the fields to compare.
struct CatalogueCase {
    std::string name;
    std::uint8_t unit;
    Cdb cdb;
    std::uint32_t inLength;
    std::size_t answerLength;
    std::vector<Field> fields;
};

// Sizes are in 512-byte sectors. kDisk is what remains for the disk unit: 16777216 − 4096 − 262144
// = 16510976.
constexpr std::uint32_t kReserved = 4096;
constexpr std::uint32_t kCd = 262144;
constexpr std::uint64_t kFlash = 16777216;
constexpr std::uint32_t kDisk = kFlash - kReserved - kCd;

// Values are chosen to be distinct so a misplaced field is caught; only chipId differs between
// families.
TokenModel familyModel(Family family) {
    TokenModel m;
    m.family = family;
    m.reservedSectors = kReserved;
    m.page8Value = 0x1234;
    m.page12Value = 0xA1B2C3D4;
    m.otherDiskProtection = {true, false, 1000};
    m.deviceProtection = {true, false, 77};
    m.chipId = family == Family::New ? 0x2250 : 0x2232;
    return m;
}

// Fields both families answer alike; `disk` and `cd` are the unit numbers of the type-21 layout.
std::vector<CatalogueCase> commonCases(const TokenModel& m, std::uint8_t disk, std::uint8_t cd) {
    // Offsets are shared by both families; only the unit numbers passed in differ. Byte 385 of the
    // plain block names the unit that answered: the cd when asked on the cd, the disk when asked
    // on the disk. The cd reports 2048-byte blocks, so its last block is 262144 / 4 − 1 = 65535.
    // Partition entries are 8 bytes starting after the count byte. With disk 0 and cd 1, the cd
    // entry's kind is at 9, a 16-bit field at 11, and its 32-bit sector count at 13.
    return {
        {"inquiry disk", disk, cmd::inquiry(), 44, 44, {{0, {0x00}}, {36, str("PMAP1234")}}},
        {"inquiry cd", cd, cmd::inquiry(), 44, 44, {{0, {0x05}}, {36, str("PMAP1234")}}},
        {"plain block",
         cd,
         cmd::infoRead(kSelectorPlain),
         528,
         528,
         {{0, {18, 1}},
          {8, le16(m.vendorId0)},
          {10, le16(m.productId0)},
          {16, {3}},
          {44, {16, 3}},
          {46, str("Tessora")},
          {96, {26, 3}},
          {98, {'T', 0, 'V', 0, '0', 0}},
          {148, {1, 2, 10}},
          {154, be16(m.productCode)},
          {156, str("Vivev Flash     ")},
          {176, str("20120528")},
          {184, str("0001")},
          {382, be16(m.chipId)},
          {385, {cd}},
          {396, {m.flashGeometry}}}},
        {"unit of the answering drive", disk, cmd::infoRead(kSelectorPlain), 528, 528, {{385, {disk}}}},
        {"INFO page",
         disk,
         cmd::infoRead(kSelectorInfo),
         528,
         528,
         {{0, {0x12}},
          {172, {21}},
          {196, str("TsVvOn")},
          {204, le16(m.vendorId1)},
          {206, le16(m.productId1)},
          {508, be32(kCd)}}},
        {"INFO page, legacy form",
         disk,
         cmd::infoReadLegacy(kSelectorInfo),
         512,
         512,
         {{0, {0x12}}, {172, {21}}}},
        {"INFO page, HID form", disk, cmd::infoReadHid(kSelectorInfo), 512, 512, {{0, {0x12}}, {172, {21}}}},
        {"RD page", disk, cmd::infoRead(kSelectorRd), 528, 528, {{0, {0xA5}}, {4, le16(2048)}, {75, {64}}}},
        {"vendor page 8", disk, cmd::vendorPage(8, 512), 512, 512, {{0, {8}}, {6, le16(0x1234)}}},
        {"vendor page 12", disk, cmd::vendorPage(12, 512), 512, 512, {{0, {12}}, {6, le32(0xA1B2C3D4)}}},
        {"capacity page", disk, cmd::capacityPage(), 20, 20, {{16, be32(kReserved)}}},
        {"older capacity", disk, cmd::capacityOlder(), 4, 4, {{0, le32(kReserved)}}},
        {"interface query", disk, cmd::interfaceQuery(), 512, 512, {{0, {0xFF}}, {2, {'H'}}, {4, {0}}}},
        {"state query", disk, cmd::stateQuery(), 8, 8, {{0, {0xA0, 0}}}},
        {"write-protect query, disk", disk, cmd::writeProtectQuery(), 8, 8, {{3, {0x00}}}},
        {"write-protect query, cd", cd, cmd::writeProtectQuery(), 8, 8, {{3, {0x80}}}},
        {"read capacity disk", disk, cmd::readCapacity(), 8, 8, {{0, be32(kDisk - 1)}, {4, be32(512)}}},
        {"read capacity cd", cd, cmd::readCapacity(), 8, 8, {{0, be32(kCd / 4 - 1)}, {4, be32(2048)}}},
        {"other-disk attributes",
         disk,
         cmd::attributes(disk),
         16,
         16,
         {{4, le32(1)}, {8, le32(0)}, {12, le32(1000)}}},
        {"device attributes", disk, cmd::attributes(0xFF), 16, 16, {{4, le32(1)}, {12, le32(77)}}},
        {"cd attributes", disk, cmd::attributes(cd), 16, 16, {{4, le32(0)}, {12, le32(0)}}},
        {"partition table",
         disk,
         cmd::partitionTable(),
         512,
         512,
         {{0, {2}},
          {1u + 8u * disk, {2}},
          {1u + 8u * disk + 4, le32(kDisk)},
          {1u + 8u * cd, {3}},
          {1u + 8u * cd + 2, le16(0)},
          {1u + 8u * cd + 4, le32(kCd)}}},
        {"activation", disk, cmd::activation(), 0, 0, {}},
        {"channel notice S", disk, cmd::channelNotice('S'), 0, 0, {}},
        {"channel notice H", cd, cmd::channelNotice('H'), 0, 0, {}},
        {"test unit ready", disk, cmd::testUnitReady(), 0, 0, {}},
        {"sense after success", disk, cmd::requestSense(), 18, 18, {{0, {0x70}}, {2, {0}}, {12, {0, 0}}}},
    };
}

// The new family puts the disk at unit 0 and the cd at unit 1; the older family reverses them.
// Each adds its own mark at byte 397 of the plain block. The older family also adds fields sent to
// unit 0, its cd: the PH area of the INFO page and the RD capacity bytes.
std::vector<CatalogueCase> familyCases(Family family) {
    const TokenModel m = familyModel(family);
    if (family == Family::New) {
        auto cases = commonCases(m, 0, 1);
        cases.push_back({"new family mark", 0, cmd::infoRead(kSelectorPlain), 528, 528, {{397, {0x0B}}}});
        return cases;
    }
    auto cases = commonCases(m, 1, 0);
    cases.push_back({"older family mark and unit size",
                     1,
                     cmd::infoRead(kSelectorPlain),
                     528,
                     528,
                     {{397, {0x0A}}, {508, be32(kCd)}}});
    cases.push_back(
        {"PH area", 0, cmd::infoRead(kSelectorInfo), 528, 528, {{502, str("PH")}, {504, be32(kReserved)}}});
    // With the default 2048 at offset 4 of the RD page, this gives 1 × 8192 × 2048 = 16777216
    // sectors, the product rdTotal computes.
    cases.push_back({"RD capacity", 0, cmd::infoRead(kSelectorRd), 528, 528, {{1, {1}}, {2, le16(8192)}}});
    return cases;
}

class CatalogueTest : public ::testing::TestWithParam<Family> {};

// Each case must pass the transport, end GOOD (the sense key is printed otherwise) and have the
// exact length. The length ASSERT guards the slices taken below. SCOPED_TRACE names the failing
// case, since every case runs in one test.
TEST_P(CatalogueTest, AnswersTheFieldsTheUtilityReads) {
    VirtualToken token(familyModel(GetParam()));
    for (const auto& c : familyCases(GetParam())) {
        SCOPED_TRACE(c.name);
        auto r = send(token, c.unit, c.cdb, c.inLength);
        ASSERT_EQ(r.io, IoStatus::Ok);
        ASSERT_EQ(r.status, scsi_status::kGood) << "sense key " << int(senseOf(r).key);
        ASSERT_EQ(r.data.size(), c.answerLength);
        for (const auto& f : c.fields) {
            EXPECT_EQ(Bytes(r.data.begin() + f.offset, r.data.begin() + f.offset + f.bytes.size()), f.bytes)
                << "at offset " << f.offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, CatalogueTest, ::testing::Values(Family::New, Family::Older),
                         [](const auto& p) { return p.param == Family::New ? "New" : "Older"; });

// The pass-through form answers 528 bytes, while the legacy and HID forms answer 512. For each
// selector the shorter forms must equal the first 512 bytes of the long one.
TEST(Catalogue, ThreeInformationReadFormsAgreeOnEveryPage) {
    VirtualToken token;
    for (const auto& sel : {kSelectorPlain, kSelectorInfo, kSelectorRd}) {
        auto passThrough = send(token, 0, cmd::infoRead(sel), 528).data;
        auto legacy = send(token, 0, cmd::infoReadLegacy(sel), 512).data;
        auto hid = send(token, 0, cmd::infoReadHid(sel), 512).data;
        ASSERT_EQ(passThrough.size(), 528u);
        EXPECT_EQ(legacy, Bytes(passThrough.begin(), passThrough.begin() + 512));
        EXPECT_EQ(hid, legacy);
    }
}

// A 24-character serial is packed into the 16-bit units that start at byte 98. Characters 0–11 sit
// in the low bytes and 12–23 in the high bytes of the same units. For example, character 13 ('N')
// is at 98 + 2×1 + 1 = 101. The count is (length byte at 96 − 2) / 2, capped at 24.
TEST(Catalogue, LongSerialKeepsCharactersTwelveOnInTheHighBytes) {
    TokenModel m;
    m.serial = "ABCDEFGHIJKLMNOPQRSTUVWX";
    VirtualToken token(m);
    auto plain = send(token, 0, cmd::infoRead(kSelectorPlain), 528).data;
    std::string decoded;
    const std::size_t n = std::min<std::size_t>((plain[96] - 2) / 2, 24);
    for (std::size_t i = 0; i < n; ++i) {
        decoded += static_cast<char>(plain[98 + 2 * (i % 12) + i / 12]);
    }
    EXPECT_EQ(decoded, m.serial);
}

// result and error are the first two bytes of the 512-byte answer; defaultAfter is the default
// interface expected afterwards.
struct PermanentCase {
    bool supported;
    std::uint8_t letter;
    std::uint8_t result;
    std::uint8_t error;
    UsbInterface defaultAfter;
};

// Only a supported set with a known letter changes the default: to CCID for 'C', or keeping HID
// for 'H'. An unsupported set answers 1 with error 0x02, and an unknown letter answers 1 with
// error 0x01. The running interface stays 'H' in each case; bit 0x08 of byte 4 follows the
// default. After replug, the current interface becomes the default.
TEST(Catalogue, PermanentInterfaceSetIsAnsweredAndKeptOverReplug) {
    const PermanentCase cases[] = {
        {true, 'C', 0, 0, UsbInterface::Ccid},
        {true, 'H', 0, 0, UsbInterface::Hid},
        {false, 'C', 1, 0x02, UsbInterface::Hid},
        {true, 'X', 1, 0x01, UsbInterface::Hid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.letter)) +
                     (c.supported ? " supported" : " unsupported"));
        TokenModel m;
        m.permanentSetSupported = c.supported;
        VirtualToken token(m);
        auto r = send(token, 0, cmd::setPermanent(c.letter), 512);
        ASSERT_EQ(r.data.size(), 512u);
        EXPECT_EQ(r.data[0], c.result);
        EXPECT_EQ(r.data[1], c.error);
        EXPECT_EQ(token.defaultInterface(), c.defaultAfter);
        auto q = send(token, 0, cmd::interfaceQuery(), 512).data;
        EXPECT_EQ((q[4] & 0x08) != 0, c.defaultAfter == UsbInterface::Ccid);
        EXPECT_EQ(q[2], 'H') << "the running interface does not change";
        token.replug();
        EXPECT_EQ(token.currentInterface(), c.defaultAfter);
    }
}

struct InquiryCase {
    InquiryForm form;
    bool activate;
    std::string at32;
};

// Checks the 12 bytes at offset 32 of the INQUIRY answer. The FFAP form turns into PMAP after an
// activation command. The short form pads with spaces.
TEST(Catalogue, InquiryFormsAndActivation) {
    const InquiryCase cases[] = {
        {InquiryForm::Pmap1234, false, "1.00PMAP1234"},
        {InquiryForm::Ffap1234, false, "1.00FFAP1234"},
        {InquiryForm::Ffap1234, true, "1.00PMAP1234"},
        {InquiryForm::PmapShort, false, "PMAP        "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at32);
        TokenModel m;
        m.inquiryForm = c.form;
        VirtualToken token(m);
        if (c.activate) {
            ASSERT_EQ(send(token, 0, cmd::activation()).status, scsi_status::kGood);
        }
        EXPECT_EQ(testing::text(send(token, 0, cmd::inquiry(), 44).data, 32, 12), c.at32);
    }
}

// --- layout -------------------------------------------------------------------------------------

struct LayoutCase {
    Family family;
    std::uint8_t type;
    std::vector<UnitKind> kinds;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The units must have consecutive numbers and kinds in table order. CD units use 2048-byte blocks
// and disks 512. No unit may be empty, and the total must fit in flash minus the reserved area.
// The partition table must agree: a count at byte 0, each kind byte at 1 + 8i, and a little-endian
// sector count at 1 + 8i + 4. INFO byte 172 must echo the type.
TEST_P(LayoutTest, UnitsFollowTheLayoutTable) {
    const auto& c = GetParam();
    TokenModel m;
    m.family = c.family;
    m.deviceType = c.type;
    m.reservedSectors = kReserved;
    VirtualToken token(m);
    auto units = token.units();
    ASSERT_EQ(units.size(), c.kinds.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].number, i);
        EXPECT_EQ(units[i].kind, c.kinds[i]) << "unit " << i;
        EXPECT_EQ(units[i].blockSize, c.kinds[i] == UnitKind::CdRom ? 2048u : 512u);
        EXPECT_GT(units[i].sectors, 0u);
        total += units[i].sectors;
    }
    EXPECT_LE(total, kFlash - kReserved);
    auto table = send(token, 0, cmd::partitionTable(), 512).data;
    ASSERT_EQ(table[0], units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The kind byte is the UnitKind value itself; the catalogue expects 2 for a disk entry and
        // 3 for a cd entry.
        EXPECT_EQ(table[1 + 8 * i], static_cast<std::uint8_t>(c.kinds[i]));
        EXPECT_EQ(getLe32(table, 1 + 8 * i + 4), units[i].sectors);
    }
    EXPECT_EQ(send(token, 0, cmd::infoRead(kSelectorInfo), 528).data[172], c.type);
}

// Short aliases keep the layout table readable.
constexpr auto D = UnitKind::Disk;
constexpr auto C = UnitKind::CdRom;

INSTANTIATE_TEST_SUITE_P(
    EveryType, LayoutTest,
    ::testing::Values(LayoutCase{Family::New, 3, {D}}, LayoutCase{Family::New, 255, {D}},
                      LayoutCase{Family::New, 7, {D, D}}, LayoutCase{Family::New, 8, {D}},
                      LayoutCase{Family::New, 21, {D, C}}, LayoutCase{Family::New, 22, {C, D}},
                      LayoutCase{Family::New, 28, {C, D}}, LayoutCase{Family::New, 27, {C, D, D}},
                      LayoutCase{Family::New, 31, {C, D, D}}, LayoutCase{Family::New, 30, {C}},
                      LayoutCase{Family::New, 33, {D, D}}, LayoutCase{Family::New, 99, {D}},
                      LayoutCase{Family::Older, 3, {D}}, LayoutCase{Family::Older, 15, {D}},
                      LayoutCase{Family::Older, 7, {D, D}}, LayoutCase{Family::Older, 12, {D, D}},
                      LayoutCase{Family::Older, 8, {D}}, LayoutCase{Family::Older, 26, {D}},
                      LayoutCase{Family::Older, 21, {C, D}}, LayoutCase{Family::Older, 24, {C, D}},
                      LayoutCase{Family::Older, 30, {C}}, LayoutCase{Family::Older, 31, {C, D, D}},
                      LayoutCase{Family::Older, 28, {D}}),
    [](const auto& p) {
        // Names each instance by family and type, such as New21.
        return std::string(p.param.family == Family::New ? "New" : "Older") + std::to_string(p.param.type);
    });

// The older family's flash size as the utility derives it from the "RD" page and the plain block.
std::uint64_t rdTotal(const Bytes& r, const Bytes& plain) {
    auto u16 = [&r](std::size_t at) { return static_cast<std::uint64_t>(getLe16(r, at)); };
    if (r[18] != 2) {
        return r[1] * u16(2) * u16(4);
    }
    if (r[13] != 0xAD && r[13] != 0xDD) {
        return u16(4) * u16(21) * r[35];
    }
    return plain[173] > 1 ? (u16(25) + u16(29)) * u16(4) : u16(4) * u16(25);
}

TEST(Rd, EveryCapacityFormGivesTheFlashSize) {
    struct Case {
        RdCapacityForm form;
        std::uint8_t planes;
        std::uint64_t flash;
    };
    // The second size needs a 16-bit factor at its maximum, so the encoder must choose factors
    // that multiply back exactly. The two Planes cases take both branches of the plain[173] test.
    const Case cases[] = {{RdCapacityForm::Product, 1, kFlash},
                          {RdCapacityForm::Product, 1, 2048ull * 65535 * 3},
                          {RdCapacityForm::Geometry, 1, kFlash},
                          {RdCapacityForm::Planes, 2, kFlash},
                          {RdCapacityForm::Planes, 1, kFlash}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        TokenModel m;
        m.family = Family::Older;
        m.rdForm = c.form;
        m.planes = c.planes;
        m.flashSectors = c.flash;
        VirtualToken token(m);
        auto rd = send(token, 0, cmd::infoRead(kSelectorRd), 528).data;
        auto plain = send(token, 0, cmd::infoRead(kSelectorPlain), 528).data;
        EXPECT_EQ(rd[0], 0xA5);
        EXPECT_EQ(rdTotal(rd, plain), c.flash);
    }
}

// A patch replaces bytes of a generated answer at an offset. The five-byte INFO patch at 526 has
// only two bytes inside the 528-byte answer, so only 1 and 2 land and the rest are dropped.
TEST(Patches, OverwriteGeneratedAnswersWithinBounds) {
    TokenModel m;
    m.patches = {{AnswerKind::PartitionTable, 0, {7}},
                 {AnswerKind::InterfaceQuery, 2, {'Q'}},
                 {AnswerKind::Info, 526, {1, 2, 3, 4, 5}}};  // runs past the end: cut
    VirtualToken token(m);
    EXPECT_EQ(send(token, 0, cmd::partitionTable(), 512).data[0], 7);
    EXPECT_EQ(send(token, 0, cmd::interfaceQuery(), 512).data[2], 'Q');
    auto info = send(token, 0, cmd::infoRead(kSelectorInfo), 528).data;
    EXPECT_EQ(info[526], 1);
    EXPECT_EQ(info[527], 2);
}

// --- refused blocks -----------------------------------------------------------------------------

struct BadCase {
    std::string name;
    std::uint8_t unit;
    Cdb cdb;
    std::uint32_t inLength;
    // Data the host sends with the block; inLength is what it asks to receive. Some cases are
    // refused only for a mismatch between the two.
    std::size_t outLength;
    Sense expected;
};

// A single token runs all cases, so each refusal must leave it able to answer the next command, as
// the final TEST UNIT READY confirms. Every refusal returns no data, and the sense must survive a
// following REQUEST SENSE.
TEST(BadCommands, GetCheckConditionWithSense) {
    // An upper bound on the default disk's blocks: reads and writes at or past it must be out of
    // range.
    const std::uint32_t diskBlocks = kFlash - kCd;
    Cdb unknown{0xEE};
    Cdb unknown06{op::kVendor06, 0x7F};
    Cdb unknownFF{op::kVendorFF, 0x99, 0x01};
    Cdb infoWriteWrongTag{op::kVendor06, op06::kInfoWrite, 0x02};
    Cdb badPageTail = cmd::vendorPage(8, 512);
    // Each bad block is a valid one with a single byte cleared, so only that byte can cause the
    // refusal. Byte 1 bit 0 of INQUIRY is the SCSI EVPD bit.
    badPageTail[10] = 0;
    Cdb badRefresh = cmd::unitRefresh(0);
    badRefresh[4] = 0;
    Cdb evpd = cmd::inquiry();
    evpd[1] = 1;
    // The wrapping cases overflow 32 bits: 0xFFFFFFFF + 2 would become 1 if the range check added
    // in 32 bits, and must still be out of range.
    const BadCase cases[] = {
        {"unknown opcode", 0, unknown, 0, 0, sense::kInvalidOpcode},
        {"unknown 06 command", 0, unknown06, 0, 0, sense::kInvalidOpcode},
        {"unknown FF command", 0, unknownFF, 16, 0, sense::kInvalidOpcode},
        {"06 06 with a wrong tag", 0, infoWriteWrongTag, 0, 512, sense::kInvalidOpcode},
        {"unknown selector", 0, cmd::infoRead({'X', 'Y', 0, 0}), 528, 0, sense::kInvalidField},
        {"unknown vendor page", 0, cmd::vendorPage(9, 512), 512, 0, sense::kInvalidField},
        {"vendor page length 0", 0, cmd::vendorPage(8, 0), 512, 0, sense::kInvalidField},
        {"vendor page length above 64 KiB", 0, cmd::vendorPage(8, 65537), 512, 0, sense::kInvalidField},
        {"vendor page without A2", 0, badPageTail, 512, 0, sense::kInvalidField},
        {"attributes of a missing partition", 0, cmd::attributes(5), 16, 0, sense::kInvalidField},
        {"refresh of a missing unit", 0, cmd::unitRefresh(9), 0, 0, sense::kInvalidField},
        {"refresh without its tag", 0, badRefresh, 0, 0, sense::kInvalidField},
        {"channel notice with a bad channel", 0, cmd::channelNotice('X'), 0, 0, sense::kInvalidField},
        {"inquiry asking for VPD", 0, evpd, 44, 0, sense::kInvalidField},
        {"read past the end", 0, cmd::read10(diskBlocks - 1, 2), 1024, 0, sense::kLbaOutOfRange},
        {"read with LBA wrapping", 0, cmd::read10(0xFFFFFFFF, 2), 1024, 0, sense::kLbaOutOfRange},
        {"write past the end", 0, cmd::write10(diskBlocks, 1), 0, 512, sense::kLbaOutOfRange},
        {"cd write past the end", 1, cmd::write10(kCd / 4, 1), 0, 2048, sense::kLbaOutOfRange},
        {"write with a short data phase", 0, cmd::write10(0, 2), 0, 512, sense::kInvalidField},
        {"write data sent with a read", 0, cmd::read10(0, 1), 512, 512, sense::kInvalidField},
        {"read length asked of a write", 0, cmd::write10(0, 1), 512, 512, sense::kInvalidField},
        {"plain write to the cd unit", 1, cmd::write10(0, 1, false), 0, 2048, sense::kWriteProtected},
        {"INFO write of 511 bytes", 0, cmd::infoWrite(), 0, 511, sense::kParameterLength},
        {"INFO write without its mark", 0, cmd::infoWrite(), 0, 512, sense::kInvalidParameter},
        {"range clear past the end", 0, cmd::rangeClear(0, diskBlocks - 8, 16), 0, 0, sense::kLbaOutOfRange},
        {"range clear of a missing unit", 0, cmd::rangeClear(4, 0, 1), 0, 0, sense::kInvalidField},
        {"vendor write to a missing unit", 0, cmd::vendorWrite(4, 0, 1), 0, 512, sense::kInvalidField},
        {"vendor write with a short data phase", 0, cmd::vendorWrite(0xFF, 0, 2), 0, 512,
         sense::kParameterLength},
        {"vendor write past the end", 1, cmd::vendorWrite(0xFF, kCd - 1, 2), 0, 1024, sense::kLbaOutOfRange},
        {"vendor write overflowing 32 bits", 1, cmd::vendorWrite(0xFF, 0xFFFFFFFF, 0xFFFFFFFF), 0, 0,
         sense::kParameterLength},
    };
    VirtualToken token;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.outLength, 0);
        auto r = send(token, c.unit, c.cdb, c.inLength, out);
        ASSERT_EQ(r.io, IoStatus::Ok);
        EXPECT_EQ(r.status, scsi_status::kCheckCondition);
        EXPECT_EQ(senseOf(r), c.expected);
        EXPECT_TRUE(r.data.empty());
        auto again = send(token, c.unit, cmd::requestSense(), 18);
        // The REQUEST SENSE data is wrapped in a ScsiResult so senseOf can parse it like a failed
        // command's sense.
        EXPECT_EQ(senseOf(ScsiResult{IoStatus::Ok, 0, again.data, {}}), c.expected)
            << "REQUEST SENSE keeps it";
    }
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).status, scsi_status::kGood) << "still answering";
}

// These requests are refused at the transport and never reach SCSI status. A unit the default
// layout lacks gives NoInterface, and an empty block gives BadRequest.
TEST(BadCommands, UnitsTheTokenDoesNotHaveAreNotReachable) {
    VirtualToken token;
    EXPECT_EQ(send(token, 2, cmd::testUnitReady()).io, IoStatus::NoInterface);
    EXPECT_EQ(token.scsi(0, {}, {}, 0).io, IoStatus::BadRequest);
}

// The constructor validates the model, so each of these throws before any command is sent. An
// empty serial or a 25-character one (24 is accepted above) is refused, as are an input report
// length of 8, 100 flash sectors, and a reserved area of 1 << 30 sectors.
TEST(Model, ImpossibleModelsAreRefused) {
    auto with = [](auto change) {
        TokenModel m;
        change(m);
        return m;
    };
    EXPECT_THROW(VirtualToken(with([](TokenModel& m) { m.serial = ""; })), std::invalid_argument);
    EXPECT_THROW(VirtualToken(with([](TokenModel& m) { m.serial = std::string(25, 'A'); })),
                 std::invalid_argument);
    EXPECT_THROW(VirtualToken(with([](TokenModel& m) { m.inputReportLength = 8; })), std::invalid_argument);
    EXPECT_THROW(VirtualToken(with([](TokenModel& m) { m.flashSectors = 100; })), std::invalid_argument);
    EXPECT_THROW(VirtualToken(with([](TokenModel& m) { m.reservedSectors = 1u << 30; })),
                 std::invalid_argument);
}

// --- faults -------------------------------------------------------------------------------------

TEST(Faults, NthCommandAndOpcodeFaults) {
    // An empty prefix matches every command. skip = 2 lets two pass, the third fails with the
    // given sense, and times = 1 stops it after that.
    VirtualToken token;
    token.injectFault({.cdbPrefix = {}, .skip = 2, .times = 1});
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).status, scsi_status::kGood);
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).status, scsi_status::kGood);
    auto third = send(token, 0, cmd::testUnitReady());
    EXPECT_EQ(third.status, scsi_status::kCheckCondition);
    EXPECT_EQ(senseOf(third), (Sense{0x04, 0x44, 0x00}));
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).status, scsi_status::kGood) << "fires once";

    // With times = 0 the fault fires on each of the three state queries. Commands outside its
    // prefix pass, and clearFaults removes it.
    token.injectFault({.cdbPrefix = {op::kStateQuery}, .times = 0, .action = FaultAction::Busy});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(token, 0, cmd::stateQuery(), 8).status, scsi_status::kBusy);
    }
    EXPECT_EQ(send(token, 0, cmd::inquiry(), 44).status, scsi_status::kGood) << "other commands pass";
    token.clearFaults();
    EXPECT_EQ(send(token, 0, cmd::stateQuery(), 8).status, scsi_status::kGood);
}

// Vanish detaches the token on the matching INFO read. Every entry point then reports NoDevice and
// units() is empty until replug, which raises the generation and restores answers.
TEST(Faults, VanishedTokenFailsEverythingUntilReplugged) {
    VirtualToken token;
    const auto generation = token.generation();
    token.injectFault({.cdbPrefix = {op::kVendor06, op06::kInfoRead}, .action = FaultAction::Vanish});
    EXPECT_EQ(send(token, 0, cmd::infoRead(kSelectorInfo), 528).io, IoStatus::NoDevice);
    EXPECT_FALSE(token.attached());
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).io, IoStatus::NoDevice);
    EXPECT_EQ(token.stringDescriptor(1).status, IoStatus::NoDevice);
    EXPECT_EQ(token.deviceDescriptor().status, IoStatus::NoDevice);
    EXPECT_EQ(token.hidRead().status, IoStatus::NoDevice);
    EXPECT_TRUE(token.units().empty());
    token.replug();
    EXPECT_TRUE(token.attached());
    EXPECT_GT(token.generation(), generation);
    EXPECT_EQ(send(token, 0, cmd::testUnitReady()).status, scsi_status::kGood);
}

// The sleeper replaces the real wait, so delays are recorded rather than slept. times = 2 gives
// two 1500 ms entries over three INQUIRYs, all still GOOD.
TEST(Faults, SlowAnswersGoThroughTheSleeper) {
    VirtualToken token;
    std::vector<std::chrono::milliseconds> slept;
    token.setSleeper([&slept](std::chrono::milliseconds d) { slept.push_back(d); });
    token.injectFault(
        {.cdbPrefix = {op::kInquiry}, .times = 2, .action = FaultAction::Delay, .delayMs = 1500});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(token, 0, cmd::inquiry(), 44).status, scsi_status::kGood);
    }
    EXPECT_THAT(slept,
                ::testing::ElementsAre(std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)));
}

// setControllerState fills the first two bytes of the eight-byte state answer; the rest stays
// zero. Protecting the disk changes write-protect byte 3 to 0x80, as the cd already reports. A
// write is then refused, and the flag appears in the 16-bit field at offset 2 of the first
// partition entry, which is byte 3 of the table.
TEST(Faults, StateAndWriteProtectionCanChangeAtRunTime) {
    VirtualToken token;
    token.setControllerState(0xA2, 7);
    EXPECT_EQ(send(token, 0, cmd::stateQuery(), 8).data, (Bytes{0xA2, 7, 0, 0, 0, 0, 0, 0}));
    token.setDiskWriteProtected(true);
    EXPECT_EQ(send(token, 0, cmd::writeProtectQuery(), 8).data[3], 0x80);
    Bytes sector(512, 0x5A);
    auto w = send(token, 0, cmd::write10(0, 1), 0, sector);
    EXPECT_EQ(senseOf(w), sense::kWriteProtected);
    auto table = send(token, 0, cmd::partitionTable(), 512).data;
    EXPECT_EQ(getLe16(table, 1 + 2), partition_entry::kWriteProtectedFlag);
}

}  // namespace
}  // namespace vivev::sim
