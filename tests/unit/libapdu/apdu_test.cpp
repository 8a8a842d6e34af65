/*
 * Tests APDU command framing and the simple-TLV search. ThrownCode runs a callable and returns the
 * status code it threw, so a failure can be compared by number.
 */
#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/apdu.h"

namespace libapdu {
namespace {

using testing::ThrownCode;

TEST(Framing, CaseByCase) {
    const Bytes data{0x3F, 0x00};
    // Four cases: no data but Le gives header plus 00; data only gives Lc then data; data plus Le
    // adds a trailing 00; neither gives the bare 4-byte header.
    EXPECT_EQ(MakeCommand(Cla::Proprietary, Ins::VerifiedList, 0, 0, {}, true),
              (Bytes{0x80, 0xCE, 0x00, 0x00, 0x00}));
    EXPECT_EQ(MakeCommand(Cla::Iso, Ins::Verify, 0, 0, data, false),
              (Bytes{0x00, 0x20, 0x00, 0x00, 0x02, 0x3F, 0x00}));
    EXPECT_EQ(MakeCommand(Cla::Proprietary, Ins::Select, 8, 0x0C, data, true),
              (Bytes{0x80, 0xA4, 0x08, 0x0C, 0x02, 0x3F, 0x00, 0x00}));
    EXPECT_EQ(MakeCommand(Cla::Iso, Ins::Logout, 0, 0, {}, false), (Bytes{0x00, 0x28, 0x00, 0x00}));
    // 256 data bytes cannot fit a one-byte Lc, so framing throws 0x6281 instead of truncating.
    EXPECT_EQ(ThrownCode([] { MakeCommand(Cla::Iso, Ins::Verify, 0, 0, Bytes(256, 0x31), false); }), 0x6281);
    // Each 16-bit id is written high byte first.
    EXPECT_EQ(BigEndianIds(std::vector<std::uint16_t>{0x3F00, 0x0010}), (Bytes{0x3F, 0x00, 0x00, 0x10}));
}

TEST(SimpleTlv, FindsShortAndLongForms) {
    // 81 01 AA | 85 FF 00 03 01 02 03 | 85 01 BB
    const Bytes data{0x81, 0x01, 0xAA, 0x85, 0xFF, 0x00, 0x03, 0x01, 0x02, 0x03, 0x85, 0x01, 0xBB};
    auto first = FindTlv(data, 0x85);
    ASSERT_TRUE(first);
    // 85 FF 00 03 is the long form: FF is followed by a two-byte length, here 3.
    EXPECT_EQ(first->length, 3u);
    EXPECT_EQ(Bytes(first->value.begin(), first->value.end()), (Bytes{0x01, 0x02, 0x03}));
    // Passing first->next resumes the search after the first object, finding the later 85 01 BB.
    auto second = FindTlv(data, 0x85, first->next);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value[0], 0xBB);
    EXPECT_FALSE(FindTlv(data, 0x85, second->next));
}

TEST(SimpleTlv, StopsAtPaddingTag) {
    const Bytes data{0x81, 0x00, 0x00, 0x85, 0x01, 0x01};
    // Tag 0x00 ends the search, so the 85 01 01 after it is never reached.
    EXPECT_FALSE(FindTlv(data, 0x85));
    EXPECT_THROW(RequireTlv(data, 0x85), TlvNotFound);
    // A missing object is no card answer: not a CAException.
    try {
        RequireTlv(data, 0x85);
    } catch (const CAException&) {
        ADD_FAILURE() << "a missing object must not look like a card answer";
    } catch (const TlvNotFound&) {
    }
}

TEST(SimpleTlv, ObjectsRunningPastTheEndAreMalformed) {
    // Each runs past the end: a tag with no length; length 5 with one byte; a long form with one
    // length byte; a long length of 0x0100 with two bytes left.
    for (const Bytes& data : {Bytes{0x85}, Bytes{0x85, 0x05, 0x01}, Bytes{0x85, 0xFF, 0x00},
                              Bytes{0x81, 0xFF, 0x01, 0x00, 0x00}}) {
        EXPECT_EQ(ThrownCode([&] { FindTlv(data, 0x85); }), 0x6281);
    }
}

}  // namespace
}  // namespace libapdu
