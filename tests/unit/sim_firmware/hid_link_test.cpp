// The HID report exchange frames commands, data and status exactly as the utility's transport expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/sim_firmware/token_helpers.h"

namespace vivev::sim {
namespace {

using namespace proto;
using testing::hidExchange;
using testing::send;
using Bytes = std::vector<std::uint8_t>;

// Fixture parameterised by the input report length: model() copies that length into a fresh
// TokenModel, so each TEST_P below runs once for every length listed in INSTANTIATE_TEST_SUITE_P.
class HidFramingTest : public ::testing::TestWithParam<std::uint16_t> {
protected:
    TokenModel model() const {
        TokenModel m;
        m.inputReportLength = GetParam();
        return m;
    }
};

TEST_P(HidFramingTest, DataInComesInAnnouncedChunksThenStatus) {
    VirtualToken token(model());
    // Byte 0 of each input report is not payload, because hidExchange skips it. A 65-byte report
    // therefore carries 64 data bytes and a 9-byte report carries 8.
    const std::size_t chunk = GetParam() - 1u;
    struct Case {
        Cdb cdb;
        std::uint32_t length;
    };
    for (const auto& c :
         {Case{cmd::infoReadHid(kSelectorInfo), 512}, Case{cmd::infoReadHid(kSelectorPlain), 512},
          Case{cmd::vendorPage(8, 1000), 1000}, Case{cmd::stateQuery(), 8}}) {
        auto a = hidExchange(token, c.cdb, HidDirection::In, c.length);
        ASSERT_EQ(a.io, IoStatus::Ok);
        // Ceiling division: 1000 bytes over 33-byte reports gives chunk 32 and (1000 + 31) / 32 =
        // 31 reports, while over 513-byte reports it gives 2.
        EXPECT_EQ(a.dataReports, (c.length + chunk - 1) / chunk);
        EXPECT_FALSE(a.failed);
        ASSERT_EQ(a.status.size(), GetParam());
        EXPECT_EQ(token.hidRead().status, IoStatus::NothingPending) << "nothing after the status report";
        auto direct = send(token, 0, c.cdb, c.length).data;
        // Both infoReadHid cases begin with the F6 opcode, so only they get this adjustment. The
        // vendorPage and stateQuery answers must match the SCSI answer byte for byte.
        if (c.cdb[0] == op::kVendorF6) {
            direct[385] = 0;  // the plain block names the answering drive; over HID there is none
        }
        EXPECT_EQ(a.data, direct);
    }
}

// The INFO page is rewritten over HID with a new value at 508 and read back through plain SCSI,
// which shows that the HID out path reaches the same store.
TEST_P(HidFramingTest, DataOutTakesSixtyTwoByteChunks) {
    VirtualToken token(model());
    auto info = send(token, 0, cmd::infoRead(kSelectorInfo), 528).data;
    // The read returns 528 bytes, but only the first 512 form the page that infoWrite takes back.
    info.resize(512);
    putBe32(info, 508, 524288);
    // 512 bytes in 62-byte output chunks make 9 data reports, and hidExchange zero-pads the last
    // one.
    auto a = hidExchange(token, cmd::infoWrite(), HidDirection::Out, 512, info);
    ASSERT_EQ(a.io, IoStatus::Ok);
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(getBe32(send(token, 0, cmd::infoRead(kSelectorInfo), 528).data, 508), 524288u);

    // A vendor sector write with unit 255 over HID lands in the CD-ROM unit.
    Bytes sectors(3 * 512);
    // 13 is odd, so i * 13 truncated to a byte takes 256 distinct values over any 256 consecutive
    // bytes.
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        sectors[i] = static_cast<std::uint8_t>(i * 13);
    }
    ASSERT_FALSE(hidExchange(token, cmd::vendorWrite(0xFF, 4, 3), HidDirection::Out, 1536, sectors).failed);
    // CD-ROM blocks are 2048 bytes, or four 512-byte sectors, so sectors 4 to 6 lie in the first
    // 1536 bytes of block 1.
    auto back = send(token, 1, cmd::read10(1, 1), 2048).data;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 1536), sectors);
}

// encodeCommand builds the 63-byte output report on its own. The 64 passed here is the input chunk
// size used to count In reports.
TEST(HidFraming, CommandReportLayout) {
    auto r = HidLink::encodeCommand(cmd::infoReadHid(kSelectorInfo), HidDirection::In, 1000, 64);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 63u);
    // Byte 0 must be zero, since hidWrite refuses a report whose first byte is 1.
    EXPECT_EQ((*r)[0], 0);
    EXPECT_EQ((*r)[1], 0x06);
    EXPECT_EQ((*r)[2], 0x05);
    // Bytes 3 to 6 hold the transfer length and bytes 7 to 10 the report count, both
    // little-endian. Bytes 11 to 14 hold the signature the token checks, and byte 15 is 1 for In
    // and 0 for Out.
    EXPECT_EQ(getLe32(*r, 3), 1000u);
    // 1000 / 64 = 15.6, which rounds up to 16.
    EXPECT_EQ(getLe32(*r, 7), 16u) << "1000 bytes in 64-byte chunks";
    EXPECT_EQ(testing::text(*r, 11, 4), "TORM");
    EXPECT_EQ((*r)[15], 1);
    EXPECT_EQ(testing::text(*r, 17, 4), "INFO");

    auto out = HidLink::encodeCommand(cmd::vendorWrite(0xFF, 1, 2), HidDirection::Out, 1024, 64);
    // Out counts ignore the 64 passed in: 1024 / 62 = 16.5, which rounds up to 17.
    EXPECT_EQ(getLe32(*out, 7), 17u) << "1024 bytes in 62-byte chunks";
    EXPECT_EQ((*out)[15], 0);
}

// One encoding case: its CDB and the (offset, byte) pairs the encoded report must hold.
struct EncodeCase {
    std::string name;
    Cdb cdb;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
};

// For the FF and F6 opcodes, report byte 1 already holds the second command byte; other opcodes
// start at byte 1. decodeCommand must rebuild the original CDB for every case except F6.
TEST(HidFraming, FirstByteDecidesWhatTravels) {
    const EncodeCase cases[] = {
        {"FF drops its first byte", cmd::attributes(5), {{1, 0xA0}, {2, 0x00}, {17, 0x05}}},
        {"F6 drops its first byte",
         cmd::infoReadHid(kSelectorRd),
         {{1, 0x06}, {2, 0x05}, {17, 'R'}, {18, 'D'}}},
        {"06 travels whole", cmd::interfaceQuery(), {{1, 0x06}, {2, 0x36}, {17, 0x4E}}},
        {"0D travels whole", cmd::stateQuery(), {{1, 0x0D}, {2, 0x00}, {19, 0x08}}},
        {"25 travels whole", cmd::readCapacity(), {{1, 0x25}}},
        {"5A travels whole", cmd::writeProtectQuery(), {{1, 0x5A}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = HidLink::encodeCommand(c.cdb, HidDirection::In, 8, 64);
        ASSERT_TRUE(r);
        for (auto [at, value] : c.bytes) {
            EXPECT_EQ((*r)[at], value) << "byte " << at;
        }
        if (c.cdb[0] != op::kVendorF6) {
            EXPECT_EQ(HidLink::decodeCommand(*r), c.cdb);
        }
    }
    // Plain SCSI read, write, inquiry and test-unit-ready have no HID form, so encodeCommand
    // returns nothing for them.
    for (std::uint8_t refused : {op::kRead10, op::kWrite10, op::kInquiry, op::kTestUnitReady}) {
        Cdb cdb{refused};
        EXPECT_FALSE(HidLink::encodeCommand(cdb, HidDirection::None, 0, 64)) << int(refused);
    }
}

TEST_P(HidFramingTest, FailedCommandStillSendsItsReportsAndFlagsTheStatus) {
    VirtualToken token(model());
    const std::size_t chunk = GetParam() - 1u;
    // 'NOPE' is an unknown selector, so the command fails. The token still sends every announced
    // data report, filled with zeros, before a flagged status.
    auto a = hidExchange(token, cmd::infoReadHid({'N', 'O', 'P', 'E'}), HidDirection::In, 512);
    ASSERT_EQ(a.io, IoStatus::Ok);
    EXPECT_EQ(a.dataReports, (512 + chunk - 1) / chunk);
    EXPECT_EQ(a.data, Bytes(512, 0));
    EXPECT_TRUE(a.failed);
    ASSERT_EQ(a.status.size(), GetParam());
    // With 9-byte reports the status has only bytes 0 to 8, so the sense key and ASC at 8 and 9
    // are checked only for the longer lengths.
    if (GetParam() > 10) {
        EXPECT_EQ(a.status[8], sense::kInvalidField.key);
        EXPECT_EQ(a.status[9], sense::kInvalidField.asc);
    }

    // A no-data exchange sends only the command report and then reads the status. The notice with
    // 'H' succeeds, while 'Z' sets the failure flag.
    auto noData = hidExchange(token, cmd::channelNotice('H'), HidDirection::None, 0);
    EXPECT_FALSE(noData.failed);
    EXPECT_TRUE(hidExchange(token, cmd::channelNotice('Z'), HidDirection::None, 0).failed);
}

// 65 and 33 give 64- and 32-byte chunks, 9 gives the smallest chunk of 8, and 513 gives a chunk of
// 512.
INSTANTIATE_TEST_SUITE_P(InputReportLengths, HidFramingTest, ::testing::Values(65, 33, 9, 513));

// One corruption: the bytes are written over a valid command report starting at offset at.
struct MalformedCase {
    std::string name;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
};

// Each case must yield exactly one status report with byte 7 set, and nothing after it, even
// though the command announced 8 data reports. The token must still accept a clean exchange
// afterwards.
TEST(HidFraming, MalformedCommandReportsGetAFailedStatusOnly) {
    // 512 bytes in 64-byte chunks need 8 reports, so a count of 9 does not fit. The length bytes
    // read little-endian as 0x10000000. The no-data case writes length 0 and count 1.
    const MalformedCase cases[] = {
        {"no signature", 11, {'T', 'O', 'R', 'N'}},
        {"count does not fit the length", 7, {9, 0, 0, 0}},
        {"length beyond what the token takes", 3, {0, 0, 0, 0x10}},
        {"no-data command announcing reports", 3, {0, 0, 0, 0, 1, 0, 0, 0}},
    };
    VirtualToken token;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = *HidLink::encodeCommand(cmd::vendorPage(8, 512), HidDirection::In, 512, 64);
        // Only the no-data case clears the direction byte before its length and count are
        // overwritten.
        if (c.name.starts_with("no-data")) {
            r[15] = 0;
        }
        std::copy(c.bytes.begin(), c.bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(c.at));
        ASSERT_EQ(token.hidWrite(r), IoStatus::Ok);
        auto status = token.hidRead();
        ASSERT_EQ(status.status, IoStatus::Ok);
        EXPECT_NE(status.bytes[7], 0);
        EXPECT_EQ(token.hidRead().status, IoStatus::NothingPending);
    }
    EXPECT_EQ(token.hidWrite(Bytes(64, 0)), IoStatus::BadRequest) << "output reports are 63 bytes";
    Bytes badId(63, 0);
    // A report whose first byte is not zero is refused as well.
    badId[0] = 1;
    EXPECT_EQ(token.hidWrite(badId), IoStatus::BadRequest);
    EXPECT_FALSE(hidExchange(token, cmd::stateQuery(), HidDirection::In, 8).failed) << "in step again";
}

// The first command announces 8 reports of 64 bytes, but the host reads one and moves on. The next
// answer must be the state query's own data, not the seven reports left over.
TEST(HidFraming, NewCommandDropsUnreadReports) {
    VirtualToken token;
    auto r = *HidLink::encodeCommand(cmd::infoReadHid(kSelectorInfo), HidDirection::In, 512, 64);
    ASSERT_EQ(token.hidWrite(r), IoStatus::Ok);
    ASSERT_EQ(token.hidRead().status, IoStatus::Ok);  // the host gives up after one report
    auto a = hidExchange(token, cmd::stateQuery(), HidDirection::In, 8);
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(a.data[0], 0xA0);
}

// The fault matches CDBs that start with FF and the vendor write sub-opcode. The token drops off
// during the 1024-byte out transfer, so the exchange ends with NoDevice and the token is detached.
TEST(HidFraming, TokenVanishingDuringAnExchange) {
    VirtualToken token;
    token.injectFault(
        {.cdbPrefix = {op::kVendorFF, opFF::kVendorWrite}, .action = FaultAction::VanishMidTransfer});
    Bytes data(1024, 0xEE);
    auto a = hidExchange(token, cmd::vendorWrite(0xFF, 0, 2), HidDirection::Out, 1024, data);
    EXPECT_EQ(a.io, IoStatus::NoDevice);
    EXPECT_FALSE(token.attached());
}

// An older-kind model must still answer the legacy information read over HID with its own page
// layout.
TEST(HidFraming, LegacyInformationReadOverHid) {
    TokenModel m;
    m.olderKindU3 = true;
    VirtualToken token(m);
    auto a = hidExchange(token, cmd::infoReadLegacy(kSelectorInfo), HidDirection::In, 512);
    ASSERT_FALSE(a.failed);
    EXPECT_EQ(a.data[0], 0x12);
    EXPECT_EQ(testing::text(a.data, 196, 6), "TsVvOn");
}

}  // namespace
}  // namespace vivev::sim
