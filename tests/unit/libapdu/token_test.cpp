/*
 * Checks the token object returned by CreateToken. The token starts with an applet that has no
 * PIN, file-system or info facet. SelectApplet picks an applet by kind through the sender, and a
 * failed selection keeps the applet that was current before. Because ThrownCode catches only
 * CSCardException, an unscripted command's logic_error escapes and fails the test. An empty script
 * therefore also proves that nothing was sent. The file ends with a check of ext::shared_ptr's
 * counting.
 */
#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/ext.h"
#include "libapdu/token.h"

namespace libapdu {
namespace {

using testing::Cat;
using testing::ScriptedSender;
using testing::Sw;
using testing::ThrownCode;

// Each facet call on the initial applet fails with 0xFACE.
TEST(Token, StartsWithAppletWithoutFacets) {
    auto token = CreateToken(std::make_unique<ScriptedSender>());
    EXPECT_EQ(ThrownCode([&] { token->GetPin().GetAdminPinId(); }), 0xFACE);
    EXPECT_EQ(ThrownCode([&] { token->GetFS().GetFileInfo(); }), 0xFACE);
    EXPECT_EQ(ThrownCode([&] { token->GetInfo().HasCapability(); }), 0xFACE);
}

// With no sender, both a listed kind and an unlisted one are refused with 0xFACE.
TEST(Token, WithoutTransportRefusesEveryKind) {
    auto token = CreateToken(nullptr);
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x2101); }), 0xFACE);
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x1234); }), 0xFACE);
}

// The Tolvar applet's selection against a scripted card, so a later failure can be scripted precisely.
std::deque<Bytes> TolvarSelection() {
    // The FCP answer below gives the file size as 0x0062, which is 98, so the content answer is
    // exactly 98 bytes. Only its last byte is set, to 4.
    Bytes info(98, 0);
    info[97] = 4;
    return {Sw(0x9000),                                             // SELECT AID
            Sw(0x9000),                                             // logout
            Cat({0x62, 0x04, 0x80, 0x02, 0x00, 0x62}, Sw(0x9000)),  // information file, 98 bytes
            Cat(info, Sw(0x9000))};                                 // its content
}

TEST(Token, FailedSelectionKeepsThePreviousApplet) {
    auto owned = std::make_unique<ScriptedSender>(TolvarSelection());
    ScriptedSender* sender = owned.get();
    auto token = CreateToken(std::move(owned));
    token->SelectApplet(0x2101);

    // An unknown kind fails before sending, so the script's empty queue is never touched.
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x7777); }), 0xFACE);
    sender->answers.push_back(Sw(0x6A82));  // the Java applet is not on this card
    // The card's 6A82 reaches the caller unchanged, and the Tolvar applet's administrator PIN id
    // is still answered afterwards.
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x2001); }), 0x6A82);
    EXPECT_EQ(token->GetPin().GetAdminPinId(), (PinId{0x3F00, 0x0010}));
}

// Replacing the last answer with 97 bytes, one short of the size the FCP announced, gives 0x6282.
TEST(Token, ShortReadAnswerIsRefused) {
    auto script = TolvarSelection();
    script.back() = Cat(Bytes(97, 0), Sw(0x9000));
    auto token = CreateToken(std::make_unique<ScriptedSender>(script));
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x2101); }), 0x6282);
}

// Both kinds are refused on this unrecognised ATR with no command sent, since the script is empty.
TEST(Token, OtherFamiliesCheckTheAtr) {
    const Bytes unknownAtr{0x3B, 0x00};
    auto token = CreateToken(std::make_unique<ScriptedSender>(std::deque<Bytes>{}, unknownAtr));
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x1001); }), 0xFACE);
    EXPECT_EQ(ThrownCode([&] { token->SelectApplet(0x1002); }), 0xFACE);
}

// Copying raises the count to 2. Resetting one holder deletes nothing, and the destructor runs
// exactly once when the last holder leaves scope.
TEST(CountedPointer, LastHolderDeletesOnce) {
    struct Probe {
        explicit Probe(int* d) : deleted(d) {}
        ~Probe() { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    {
        ext::shared_ptr<Probe> a(new Probe(&deleted));
        ext::shared_ptr<Probe> b = a;
        EXPECT_EQ(a.use_count(), 2);
        a.reset();
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(b->deleted, &deleted);
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace libapdu
