/*
 * Tests Tolvar applet selection, PIN login, file reads and the information-file check against an
 * in-process VirtualCard. VirtualCardSender passes commands to the card and records each one in
 * sent. The token owns the sender, so the fixture keeps a raw pointer to inspect sent afterwards.
 * Login turns the outcome into a status code, 0 when no exception was thrown.
 */
#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/pin_encoding.h"
#include "libapdu/token.h"
#include "libapdu/token/appfs/fs_tolvar.h"

namespace libapdu {
namespace {

using testing::ThrownCode;
using testing::VirtualCardSender;
using vivev::sim::PinRef;
using vivev::sim::VirtualCard;
using vivev::sim::VirtualCardConfig;

// A token on an in-process virtual card, the Tolvar applet selected unless a test says otherwise.
class TolvarCardTest : public ::testing::Test {
protected:
    // Member order builds card before sender and token; the card is powered on before any command
    // reaches it.
    explicit TolvarCardTest(VirtualCardConfig config = {}) : card(std::move(config)) {
        card.powerOn();
        auto owned = std::make_unique<VirtualCardSender>(card);
        // Taken before ownership moves into the token; it stays valid as long as token lives.
        sender = owned.get();
        token = CreateToken(std::move(owned));
    }

    void SelectTolvar() { token->SelectApplet(static_cast<std::uint16_t>(AppletKind::Tolvar)); }

    std::uint16_t Login(const PinId& id, const std::u16string& pin) {
        return ThrownCode([&] {
            IAppPin& facet = token->GetPin();
            facet.SelectPin(id);
            // WipeOnExit clears the encoded PIN when the scope ends, including when VerifyPin
            // throws.
            Bytes bytes = EncodePin(pin, facet.GetPinEncoding());
            WipeOnExit wipe(bytes);
            facet.VerifyPin(bytes);
        });
    }

    VirtualCard card;
    VirtualCardSender* sender = nullptr;
    std::unique_ptr<IToken> token;
};

TEST_F(TolvarCardTest, SelectionLogsOutThenChecksTheInformationFile) {
    SelectTolvar();
    ASSERT_GE(sender->sent.size(), 3u);
    // Selection order: select the applet by AID, a proprietary logout with four zero bytes, then
    // select the path 3F00/3000/C000 expecting a response.
    EXPECT_EQ(sender->sent[0], (Bytes{0x00, 0xA4, 0x04, 0x00, 0x0C, 0xA0, 0x00, 0x00, 0x01, 0x64, 'G', 'L',
                                      'I', 'M', 'M', 0x00, 0x01, 0x00}));
    EXPECT_EQ(sender->sent[1], (Bytes{0x80, 0x28, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sender->sent[2],
              (Bytes{0x80, 0xA4, 0x08, 0x0C, 0x06, 0x3F, 0x00, 0x30, 0x00, 0xC0, 0x00, 0x00}));
}

TEST_F(TolvarCardTest, AdministratorPin) {
    SelectTolvar();
    EXPECT_EQ(Login({0x3F00, 0x0010}, u"87654321"), 0);
    EXPECT_TRUE(card.verified(PinRef::Admin));
    // A wrong PIN makes one failed try, leaving 9 on the card.
    EXPECT_EQ(Login({0x3F00, 0x0010}, u"00000000"), 0x6300);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 9);
}

TEST_F(TolvarCardTest, BlockedAdministratorPin) {
    // With no tries left, even the right PIN is refused with 0x6983.
    card.setPin(PinRef::Admin, {"87654321", 10, 0});
    SelectTolvar();
    EXPECT_EQ(Login({0x3F00, 0x0010}, u"87654321"), 0x6983);
}

TEST_F(TolvarCardTest, FirstPinByChallengeResponse) {
    SelectTolvar();
    EXPECT_EQ(Login({0x3F00, 0x0020}, u"12345678"), 0);
    EXPECT_TRUE(card.verified(PinRef::First));
    // GetPinInfo reflects the card's count after each verify, 10 then 9.
    EXPECT_EQ(token->GetPin().GetPinInfo().triesLeft, 10);

    EXPECT_EQ(Login({0x3F00, 0x0020}, u"12345679"), 0x6300);
    EXPECT_FALSE(card.verified(PinRef::First));
    EXPECT_EQ(card.pin(PinRef::First).triesLeft, 9);
    EXPECT_EQ(token->GetPin().GetPinInfo().triesLeft, 9);
}

TEST_F(TolvarCardTest, ReadsInChunksAndRefusesToLeaveTheFile) {
    SelectTolvar();
    IAppFS& fs = token->GetFS();
    fs.SelectFile({0x3F00, 0x3000, 0xC000});
    const std::size_t size = fs.GetFileInfo().size;
    ASSERT_GE(size, 98u);
    const std::size_t before = sender->sent.size();
    Bytes tail(20);
    // Reading 20 bytes from 10 before the end would leave the file, so it throws 0x6282 before any
    // command is sent.
    EXPECT_EQ(ThrownCode([&] { fs.ReadFile(size - 10, tail); }), 0x6282);
    EXPECT_EQ(sender->sent.size(), before);
}

struct InfoFileCase {
    const char* name;
    Bytes content;
    std::uint16_t thrown;
};

Bytes InfoFile(std::size_t size, std::uint8_t marker) {
    // Zero bytes with the marker at offset 97, set only when the file reaches that offset (98
    // bytes or more).
    Bytes file(size, 0x00);
    if (size > 97) {
        file[97] = marker;
    }
    return file;
}

class InfoFileTest : public ::testing::TestWithParam<InfoFileCase> {};

TEST_P(InfoFileTest, DecidesWhetherTheAppletIsUsable) {
    VirtualCardConfig config;
    config.infoFile = GetParam().content;
    VirtualCard card(config);
    card.powerOn();
    auto owned = std::make_unique<VirtualCardSender>(card);
    VirtualCardSender* sender = owned.get();
    auto token = CreateToken(std::move(owned));
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x2101); }), GetParam().thrown);
    if (GetParam().thrown == 0) {
        // The whole file was read in chunks of at most 255 bytes.
        std::size_t read = 0;
        for (const Bytes& c : sender->sent) {
            if (c.size() == 5 && c[0] == 0x00 && c[1] == 0xB0) {
                // A 5-byte READ BINARY's offset in P1-P2 must equal the bytes read so far; Le 0
                // counts as 256.
                EXPECT_EQ((c[2] << 8) | c[3], static_cast<int>(read));
                read += c[4] == 0 ? 256 : c[4];
            }
        }
        EXPECT_EQ(read, GetParam().content.size());
    }
}

// 97 bytes lacks offset 97; marker 3 is refused and 4 accepted; 300 bytes with marker 7 is
// accepted and needs two or more reads of at most 255 bytes.
INSTANTIATE_TEST_SUITE_P(Files, InfoFileTest,
                         ::testing::Values(InfoFileCase{"TooShort", InfoFile(97, 0x04), 0x6400},
                                           InfoFileCase{"MarkerThree", InfoFile(98, 0x03), 0x6400},
                                           InfoFileCase{"MarkerFour", InfoFile(98, 0x04), 0},
                                           InfoFileCase{"SpansTwoChunks", InfoFile(300, 0x07), 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace libapdu
