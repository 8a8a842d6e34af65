/*
 * Checks the known-ATR table lookup. Each record is rebuilt from its stored bytes and length, and
 * must map back to its own index through LookupAtr and AtrRecordIndex. The parameterised cases
 * show which bytes a record's mask lets vary, and that any length other than the record's own
 * misses. Index 0 is what every miss returns.
 */
#include <gtest/gtest.h>

#include "libapdu/atr_table.h"
#include "libapdu/isender.h"

namespace libapdu {
namespace {

// Copies only the first length bytes of the record's fixed-size atr array, so the lookup is handed
// exactly the stored ATR and nothing after it.
Bytes RecordAtr(std::size_t index) {
    const AtrRecord& r = KnownAtrTable()[index];
    return Bytes(r.atr.begin(), r.atr.begin() + r.length);
}

TEST(AtrTable, EveryRecordFindsItself) {
    // Starts at 1 because record 0 is the empty no-match entry, which RecordZeroIsUnknown covers.
    for (std::size_t i = 1; i < kAtrRecords; ++i) {
        EXPECT_EQ(AtrRecordIndex(LookupAtr(RecordAtr(i))), i) << "record " << i;
    }
}

struct AtrCase {
    const char* name;
    Bytes atr;
    std::size_t record;
};

class AtrLookupTest : public ::testing::TestWithParam<AtrCase> {};

TEST_P(AtrLookupTest, Matches) {
    EXPECT_EQ(AtrRecordIndex(LookupAtr(GetParam().atr)), GetParam().record);
}

// Overwrites the listed offsets in a copy. operator[] is unchecked, so each offset must lie inside
// the ATR.
Bytes Changed(Bytes atr, std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
    for (auto [at, value] : changes) {
        atr[at] = value;
    }
    return atr;
}

Bytes Shorter(Bytes atr) {
    atr.pop_back();
    return atr;
}

Bytes Longer(Bytes atr) {
    atr.push_back(0x00);
    return atr;
}

// Expected 0 means no match. Record 4 still matches with bytes 4 and 12 changed, but not with byte
// 5 changed. Record 8 accepts 0x8F at byte 4 yet refuses 0x90, so only the low nibble of that byte
// is masked. An ATR one byte longer or shorter than a record, a 37-byte ATR and an empty one all
// miss.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtrLookupTest,
    ::testing::Values(AtrCase{"Record4MaskedBytesIgnored", Changed(RecordAtr(4), {{4, 0x77}, {12, 0x99}}), 4},
                      AtrCase{"Record4UnmaskedByteCounts", Changed(RecordAtr(4), {{5, 0x00}}), 0},
                      AtrCase{"Record8NibbleMask",
                              Changed(RecordAtr(8), {{2, 0x55}, {4, 0x8F}, {13, 0x1A}, {14, 0xEE}}), 8},
                      AtrCase{"Record8HighNibbleCounts", Changed(RecordAtr(8), {{4, 0x90}}), 0},
                      AtrCase{"Record1ByteChanged", Changed(RecordAtr(1), {{5, 0x53}}), 0},
                      AtrCase{"OneByteLongerThanRecord9", Longer(RecordAtr(9)), 0},
                      AtrCase{"OneByteShorter", Shorter(RecordAtr(12)), 0},
                      AtrCase{"LongerThanAnyRecord", Bytes(37, 0x3B), 0}, AtrCase{"Empty", Bytes{}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AtrTable, RecordZeroIsUnknown) {
    const AtrRecord& zero = KnownAtrTable()[0];
    EXPECT_EQ(zero.length, 0);
    EXPECT_EQ(zero.value, 0u);
    EXPECT_FALSE(IsKnownAtr(Bytes{}));
    EXPECT_TRUE(IsKnownAtr(RecordAtr(12)));
}

}  // namespace
}  // namespace libapdu
