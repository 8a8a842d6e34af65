#include "ui/logic/label_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <vector>

namespace vivev::ui {
namespace {

struct LabelCase {
    std::u16string label;
    std::optional<LabelError> error;
    std::string bytes;
};

TEST(LabelEncodingTest, EncodesInCodePage866OrRefuses) {
    const std::vector<LabelCase> cases = {
        {u"", std::nullopt, ""},
        {u"USBDISK", std::nullopt, "USBDISK"},
        {u"Флешка 2", std::nullopt, "\x94\xAB\xA5\xE8\xAA\xA0 2"},
        {u"ЁЖЯяё", std::nullopt, "\xF0\x86\x9F\xEF\xF1"},
        {u"ABCDEFGHIJK", std::nullopt, "ABCDEFGHIJK"},
        {u"ABCDEFGHIJKL", LabelError::TooLong, ""},
        // Characters whose low byte is a valid letter must not slip through as that letter.
        {u"Ā", LabelError::NotEncodable, ""},      // U+0100, low byte 0x00
        {u"ŁDISK", LabelError::NotEncodable, ""},  // U+0141, low byte 'A'
        {u"日本", LabelError::NotEncodable, ""},
        {u"\U0001F600", LabelError::NotEncodable, ""},
        {u"A\tB", LabelError::NotEncodable, ""},
    };
    for (const auto& c : cases) {
        const EncodedLabel got = EncodeLabelCp866(c.label);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.bytes, c.bytes);
    }
}

// The table agrees with the C library's own code page 866 for every high byte.
TEST(LabelEncodingTest, TableMatchesSystemConverter) {
    iconv_t cd = iconv_open("UTF-16LE", "CP866");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "no CP866 converter";
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char out[4] = {};
        char* inp = &in;
        char* outp = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
        const auto ch = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                              (static_cast<unsigned char>(out[1]) << 8));
        const auto byte = Cp866Byte(ch);
        ASSERT_TRUE(byte.has_value()) << std::hex << b;
        EXPECT_EQ(*byte, b) << std::hex << b;
    }
    iconv_close(cd);
}

}  // namespace
}  // namespace vivev::ui
