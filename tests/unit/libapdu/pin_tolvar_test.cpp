/*
 * Drives CPinTolvar through a ScriptedSender, so every command it sends and the buffer size it
 * offers can be checked byte for byte. SelectPin sends a SELECT by path and then a read of the
 * verified list, and it fills PinInfo from the FCP's security attributes and from that list.
 * VerifyPin and LogoutPin act on the reference chosen by the last SelectPin, so each test selects
 * first. Card status words reach the caller after the tolvar policy has normalised them.
 */
#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/applet.h"
#include "libapdu/token/apppin/pin_tolvar.h"

namespace libapdu {
namespace {

using testing::Cat;
using testing::ScriptedSender;
using testing::Sw;
using testing::ThrownCode;

// A Tolvar applet without its constructor's card traffic, so each test scripts only the PIN commands.
class BareTolvar : public IApplet {
public:
    // Installs only the error policy and the PIN facet. No card command is sent here, so the
    // script holds nothing but PIN traffic.
    explicit BareTolvar(ISender* sender) : IApplet(sender) {
        SetError(std::make_unique<CErrorTolvar>());
        SetPin(std::make_unique<CPinTolvar>(this));
    }
};

// FCP of a PIN object: 62 07 85 05 00 00 00 00 <tries left|tries max>.
Bytes PinFcp(std::uint8_t tries) {
    // The last byte packs tries left in its high nibble and the maximum in its low nibble. For
    // example, 0x3A gives 3 left out of 10.
    return {0x62, 0x07, 0x85, 0x05, 0x00, 0x00, 0x00, 0x00, tries};
}

class PinTolvarTest : public ::testing::Test {
protected:
    // Scripts the two answers SelectPin reads and selects the identifier.
    void Select(const PinId& id, Bytes fcp = PinFcp(0x3A), Bytes verifiedList = {}) {
        // The FCP answer must come before the verified-list answer, because ScriptedSender hands
        // answers out front first, in the order SelectPin sends its two commands.
        sender.answers.push_back(Cat(fcp, Sw(0x9000)));
        sender.answers.push_back(Cat(verifiedList, Sw(0x9000)));
        pin().SelectPin(id);
    }
    IAppPin& pin() { return applet.GetPin(); }

    ScriptedSender sender;
    // Declared after sender, so sender is already constructed when the applet takes its address.
    BareTolvar applet{&sender};
    const PinId admin{0x3F00, 0x0010};
};

TEST_F(PinTolvarTest, IdentifiersAndEncoding) {
    EXPECT_EQ(pin().GetFirstPinId(), (PinId{0x3F00, 0x0020}));
    EXPECT_EQ(pin().GetAdminPinId(), admin);
    EXPECT_EQ(pin().GetThirdPinId(), (PinId{0x3F00, 0x0001}));
    EXPECT_EQ(pin().GetPinEncoding(), 2);
    // Before any selection, the facet reports 0xFF tries left and 0x0010 as its verified value.
    const PinInfo before = pin().GetPinInfo();
    EXPECT_EQ(before.triesLeft, 0xFF);
    EXPECT_EQ(before.verified, 0x0010);
}

TEST_F(PinTolvarTest, SelectingTheAdministratorPinSendsItsPath) {
    Select(admin, PinFcp(0x3A), {0x3F, 0x00, 0x10});
    ASSERT_EQ(sender.sent.size(), 2u);
    // SELECT by path with the four-byte path 3F00 0010 and a trailing zero byte. It is offered a
    // 258-byte response buffer, and the list read that follows is offered 256 bytes.
    EXPECT_EQ(sender.sent[0], (Bytes{0x80, 0xA4, 0x08, 0x0C, 0x04, 0x3F, 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(sender.responseSizes[0], 258u);
    EXPECT_EQ(sender.sent[1], (Bytes{0x80, 0xCE, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sender.responseSizes[1], 256u);
    const PinInfo info = pin().GetPinInfo();
    EXPECT_EQ(info.triesLeft, 3);
    EXPECT_EQ(info.triesMax, 10);
    // The list record 3F 00 10 carries the selected reference 0x10 as its third byte, so the PIN
    // reads as verified. The minimum length of 4 and maximum of 16 come from the facet, not from
    // the FCP.
    EXPECT_EQ(info.verified, PinInfo::kVerified);
    EXPECT_EQ(info.minLength, 4);
    EXPECT_EQ(info.maxLength, 16);
}

struct VerifiedListCase {
    Bytes list;
    std::uint16_t verified;
};

class VerifiedListTest : public PinTolvarTest, public ::testing::WithParamInterface<VerifiedListCase> {};

// Only a complete three-byte record whose third byte equals the selected reference 0x10 gives
// 0x00FF. An empty list, a record with another reference, two stray bytes, and 0x10 in a non-third
// position all give 0.
TEST_P(VerifiedListTest, ReferenceIsTheThirdByteOfEachRecord) {
    Select(admin, PinFcp(0x3A), GetParam().list);
    EXPECT_EQ(pin().GetPinInfo().verified, GetParam().verified);
}

INSTANTIATE_TEST_SUITE_P(Lists, VerifiedListTest,
                         ::testing::Values(VerifiedListCase{{}, 0}, VerifiedListCase{{0x3F, 0x00, 0x20}, 0},
                                           VerifiedListCase{{0x3F, 0x00, 0x20, 0x3F, 0x00, 0x10}, 0x00FF},
                                           VerifiedListCase{{0x10, 0x10}, 0},
                                           VerifiedListCase{{0x3F, 0x10, 0x00}, 0}));

TEST_F(PinTolvarTest, ShortSecurityAttributesAreMalformed) {
    // Tag 85 here has four value bytes, one fewer than PinFcp's five, so SelectPin rejects the FCP
    // as malformed (0x6281).
    const Bytes fcp{0x62, 0x06, 0x85, 0x04, 0x00, 0x00, 0x00, 0x3A};
    sender.answers.push_back(Cat(fcp, Sw(0x9000)));
    EXPECT_EQ(ThrownCode([&] { pin().SelectPin(admin); }), 0x6281);
}

TEST_F(PinTolvarTest, MissingSecurityAttributesFailWithoutCardCode) {
    // With no tag 85 in the FCP, the failure is TlvNotFound rather than a CSCardException carrying
    // a status code.
    const Bytes fcp{0x62, 0x03, 0x80, 0x01, 0x00};
    sender.answers.push_back(Cat(fcp, Sw(0x9000)));
    EXPECT_THROW(pin().SelectPin(admin), TlvNotFound);
}

struct VerifyCase {
    std::uint16_t answer;
    std::uint16_t thrown;
};

class AdminVerifyTest : public PinTolvarTest, public ::testing::WithParamInterface<VerifyCase> {};

// The administrator PIN goes out in plain as 00 20 00 00 with Lc 6, and only a two-byte status
// buffer is offered. The verified state follows the outcome: it is set only when no exception is
// thrown.
TEST_P(AdminVerifyTest, SixBytePinInPlain) {
    Select(admin);
    sender.answers.push_back(Sw(GetParam().answer));
    const Bytes pinBytes{'8', '7', '6', '5', '4', '3'};
    EXPECT_EQ(ThrownCode([&] { pin().VerifyPin(pinBytes); }), GetParam().thrown);
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[2], (Bytes{0x00, 0x20, 0x00, 0x00, 0x06, '8', '7', '6', '5', '4', '3'}));
    EXPECT_EQ(sender.responseSizes[2], 2u);
    EXPECT_EQ(pin().GetPinInfo().verified,
              GetParam().thrown == 0 ? PinInfo::kVerified : PinInfo::kNotVerified);
}

// 63C4 normalises to 6300 and 6983 passes through unchanged. 6B00 becomes 6400 under the tolvar
// pre-map, while the base policy keeps it as 6B00.
INSTANTIATE_TEST_SUITE_P(Answers, AdminVerifyTest,
                         ::testing::Values(VerifyCase{0x9000, 0}, VerifyCase{0x63C4, 0x6300},
                                           VerifyCase{0x6983, 0x6983}, VerifyCase{0x6B00, 0x6400}));

// Verifying the third PIN fails with 0xFACE before any command. The sent count stays at the two
// commands of the selection.
TEST_F(PinTolvarTest, ThirdPinIsNeverPresented) {
    Select({0x3F00, 0x0001});
    EXPECT_EQ(ThrownCode([&] { pin().VerifyPin({'1', '2', '3', '4'}); }), 0xFACE);
    EXPECT_EQ(sender.sent.size(), 2u);
}

// An empty PIN throws before anything is transmitted.
TEST_F(PinTolvarTest, EmptyPinIsRefusedWithoutSending) {
    Select(admin);
    EXPECT_NE(ThrownCode([&] { pin().VerifyPin({}); }), 0);
    EXPECT_EQ(sender.sent.size(), 2u);
}

// Verifying the first PIN starts with GET CHALLENGE for 8 bytes. A 7-byte challenge is refused as
// malformed.
TEST_F(PinTolvarTest, ChallengeOfWrongLengthIsMalformed) {
    Select({0x3F00, 0x0020});
    sender.answers.push_back(Cat(Bytes(7, 0x11), Sw(0x9000)));
    EXPECT_EQ(ThrownCode([&] { pin().VerifyPin({'1', '2', '3', '4'}); }), 0x6281);
    EXPECT_EQ(sender.sent.back(), (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
}

// Logout sends 80 28 with the selected reference as four bytes, 00 00 00 10, and clears the
// verified state.
TEST_F(PinTolvarTest, LogoutNamesTheSelectedReference) {
    Select(admin);
    sender.answers.push_back(Sw(0x9000));
    pin().LogoutPin();
    EXPECT_EQ(sender.sent.back(), (Bytes{0x80, 0x28, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10}));
    EXPECT_EQ(pin().GetPinInfo().verified, PinInfo::kNotVerified);
}

}  // namespace
}  // namespace libapdu
