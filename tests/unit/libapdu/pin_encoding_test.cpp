/*
 * Checks EncodePin on UTF-16 input. Encoding 3 yields UTF-8 and joins a surrogate pair into one
 * four-byte sequence. Encoding 2 is shown here on ASCII digits only. Both encodings report 0x6281
 * for a lone surrogate, while encodings 0, 1 and 4 give 0xFACE. WipeOnExit leaves its vector empty
 * once it goes out of scope.
 */
#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/pin_encoding.h"

namespace libapdu {
namespace {

using testing::ThrownCode;

TEST(PinEncoding, Utf8JoinsSurrogatePairs) {
    EXPECT_EQ(EncodePin(u"12ab", 3), (Bytes{'1', '2', 'a', 'b'}));
    EXPECT_EQ(EncodePin(u"\u0416", 3), (Bytes{0xD0, 0x96}));
    // U+1F600 arrives as two UTF-16 units but must come out as a single four-byte character.
    EXPECT_EQ(EncodePin(u"\U0001F600", 3), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
}

TEST(PinEncoding, MultiByteTakesEachUnitOnItsOwn) {
    EXPECT_EQ(EncodePin(u"87654321", 2), (Bytes{'8', '7', '6', '5', '4', '3', '2', '1'}));
}

TEST(PinEncoding, UnconvertibleInputIsMalformed) {
    const std::u16string loneSurrogate{u'1', static_cast<char16_t>(0xD800), u'2'};
    EXPECT_EQ(ThrownCode([&] { EncodePin(loneSurrogate, 3); }), 0x6281);
    EXPECT_EQ(ThrownCode([&] { EncodePin(loneSurrogate, 2); }), 0x6281);
}

TEST(PinEncoding, OtherEncodingsAreNotSupported) {
    for (int encoding : {0, 1, 4}) {
        EXPECT_EQ(ThrownCode([&] { EncodePin(u"1234", encoding); }), 0xFACE) << encoding;
    }
}

TEST(PinEncoding, WipeEmptiesTheBytes) {
    Bytes secret{1, 2, 3};
    { WipeOnExit wipe(secret); }
    EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace libapdu
