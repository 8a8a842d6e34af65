/*
 * Drives RunAdminCheck, ReadAdminPinTries and CKeplet against VirtualReaders, an in-process reader
 * source whose slots hold a virtual card or nothing. Each parameterised suite turns a case into
 * readers and may add hooks that fail the listing, replace VERIFY answers, interfere before chosen
 * commands, blank the ATR or fail connects. It then runs the check with a PIN callback that
 * records whether it was asked. Assertions compare the outcome and the readers' counters:
 * transactions begun and ended, connections still open and commands sent, so a PIN reaches a card
 * only when the outcome says the card judged it.
 */
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "smartcard/admin_check.h"
#include "smartcard/keplet.h"
#include "virtual_readers.h"

using namespace vivev::smartcard;

namespace {

using login_testing::Bytes;
using login_testing::Interference;
using login_testing::VirtualReaders;
using vivev::sim::AtrChoice;
using vivev::sim::PinRef;
using vivev::sim::VirtualCard;
using vivev::sim::VirtualCardConfig;

// Reader contents a case can ask for; every value but Empty yields a powered card, differing only
// in the config fields MakeCard sets.
enum class Slot { Empty, Token, BlockedToken, UnknownAtr, NoApplet };

// Returns null for Empty, which the readers treat as a reader with no card; any other card is
// powered on before it is handed out, so it answers at once.
std::unique_ptr<VirtualCard> MakeCard(Slot slot) {
    VirtualCardConfig config;
    switch (slot) {
        case Slot::Empty:
            return nullptr;
        case Slot::Token:
            break;
        case Slot::BlockedToken:
            // Zero tries left on the admin PIN makes the card refuse the right PIN as blocked,
            // which the Blocked case expects.
            config.admin.triesLeft = 0;
            break;
        case Slot::UnknownAtr:
            config.atr = AtrChoice::Unknown;
            break;
        case Slot::NoApplet:
            config.infoFile = Bytes(97, 0x04);  // known ATR, but the applet is unusable
            break;
    }
    auto card = std::make_unique<VirtualCard>(config);
    card->powerOn();
    return card;
}

// Matches on the first two bytes, class 0x00 and instruction 0x20 (ISO 7816 VERIFY); commands
// shorter than two bytes never match, so the indexing stays in range.
bool IsVerify(const Bytes& command) {
    return command.size() >= 2 && command[0] == 0x00 && command[1] == 0x20;
}

// One row of the table-driven suite: the reader slots in order, what the PIN prompt returns
// (nullopt stands for a cancelled prompt) and what must be observed afterwards.
struct CheckCase {
    const char* name;
    std::vector<Slot> slots;
    std::optional<std::u16string> pin;
    AdminCheckOutcome expected;
    bool prompted;
    int transactions;  // begun and ended: one per applet selection, one per PIN check
    // When set, ListReaders throws a CAException with this code instead of listing any reader.
    std::optional<std::uint32_t> listError = std::nullopt;
    // When set, every VERIFY is answered with this status word instead of by the card; all other
    // commands still reach the card.
    std::optional<std::uint16_t> verifyAnswer = std::nullopt;
};

// SetUp turns the case into owned cards and reader slots; each test gets fresh readers, so every
// counter starts at zero.
class AdminCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        const CheckCase& c = GetParam();
        // Reader i is named "Virtual Reader " plus the character u'0' + i, so index 1 gives
        // "Virtual Reader 1"; an Empty slot still appears as a reader, only with a null card.
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            // cards owns each card for the fixture's lifetime, while the reader slot keeps only a
            // raw pointer to it.
            cards.push_back(MakeCard(c.slots[i]));
            readers.slots.push_back({u"Virtual Reader " + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                                     cards.back().get()});
        }
        readers.listError = c.listError;
        if (c.verifyAnswer) {
            const std::uint16_t sw = *c.verifyAnswer;
            // The status word is captured by value and split high byte first, so 0x6A88 is
            // answered as the two bytes 0x6A, 0x88.
            readers.override = [sw](const Bytes& command) -> std::optional<Bytes> {
                if (!IsVerify(command)) {
                    return std::nullopt;
                }
                return Bytes{static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
            };
        }
    }

    std::vector<std::unique_ptr<VirtualCard>> cards;
    VirtualReaders readers;
};

TEST_P(AdminCheckTest, Outcome) {
    const CheckCase& c = GetParam();
    bool prompted = false;
    // The prompt records that it ran and returns the case's PIN, which lets a case tell whether
    // the check got as far as asking.
    const AdminCheckOutcome outcome = RunAdminCheck(readers, [&] {
        prompted = true;
        return c.pin;
    });
    EXPECT_EQ(outcome, c.expected) << AdminCheckOutcomeName(outcome);
    EXPECT_EQ(prompted, c.prompted);
    // Begins and ends must both equal the case's count; TokenThenCardWithoutApplet expects 3: one
    // selection for each of the two cards plus one PIN check.
    EXPECT_EQ(readers.counters.begins, c.transactions);
    EXPECT_EQ(readers.counters.ends, c.transactions);
    EXPECT_EQ(readers.counters.open, 0) << "every connection is closed again";
    // Only outcomes that come from the card's answer to VERIFY may have sent one; for every other
    // outcome each recorded command is checked not to be a VERIFY.
    const bool cardJudgedPin =
        c.expected == AdminCheckOutcome::Ok || c.expected == AdminCheckOutcome::WrongPin ||
        c.expected == AdminCheckOutcome::Blocked || c.expected == AdminCheckOutcome::UnknownError;
    if (!cardJudgedPin) {
        for (const Bytes& command : readers.counters.sent) {
            EXPECT_FALSE(IsVerify(command)) << "no PIN may reach the card";
        }
    }
}

// kRight yields Ok on a fresh token in CardCounterFollowsTheAttempts, so it matches the virtual
// card's admin PIN; kWrong does not.
const std::u16string kRight = u"87654321";
const std::u16string kWrong = u"00000000";

// The final lambda turns each case's name into the test's name; EmptyPin and Cancelled count only
// one transaction, so no PIN-check transaction is begun for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminCheckTest,
    ::testing::Values(
        CheckCase{"OneTokenRightPin", {Slot::Token}, kRight, AdminCheckOutcome::Ok, true, 2},
        CheckCase{"WrongPin", {Slot::Token}, kWrong, AdminCheckOutcome::WrongPin, true, 2},
        CheckCase{"Blocked", {Slot::BlockedToken}, kRight, AdminCheckOutcome::Blocked, true, 2},
        CheckCase{
            "TwoTokens", {Slot::Token, Slot::Token}, kRight, AdminCheckOutcome::MoreThanOneToken, false, 2},
        CheckCase{"UnknownAtr", {Slot::UnknownAtr}, kRight, AdminCheckOutcome::NoToken, false, 0},
        CheckCase{"EmptyReader", {Slot::Empty}, kRight, AdminCheckOutcome::NoToken, false, 0},
        CheckCase{"KnownAtrWithoutApplet", {Slot::NoApplet}, kRight, AdminCheckOutcome::NoToken, false, 1},
        // A card that does not open neither counts as a token nor displaces the one that did.
        CheckCase{"TokenThenCardWithoutApplet",
                  {Slot::Token, Slot::NoApplet},
                  kRight,
                  AdminCheckOutcome::Ok,
                  true,
                  3},
        CheckCase{"CardWithoutAppletThenToken",
                  {Slot::NoApplet, Slot::Token},
                  kRight,
                  AdminCheckOutcome::Ok,
                  true,
                  3},
        CheckCase{
            "TokenBesideEmptyReader", {Slot::Empty, Slot::Token}, kRight, AdminCheckOutcome::Ok, true, 2},
        CheckCase{"EmptyPin", {Slot::Token}, u"", AdminCheckOutcome::EmptyPin, true, 1},
        CheckCase{"Cancelled", {Slot::Token}, std::nullopt, AdminCheckOutcome::Cancelled, true, 1},
        CheckCase{"NoReaders", {}, kRight, AdminCheckOutcome::NoSmartCardService, false, 0, 0x8010002E},
        CheckCase{"NoService", {}, kRight, AdminCheckOutcome::NoSmartCardService, false, 0, 0x8010001D},
        // Any other listing failure: no PIN was asked, so it is never the PIN-error outcome.
        CheckCase{
            "ListingFailsOtherwise", {}, kRight, AdminCheckOutcome::ReaderListFailed, false, 0, 0x80100001},
        // Refused before the card is addressed: more bytes than one command carries, and a
        // character no encoding holds.
        CheckCase{
            "PinTooLong", {Slot::Token}, std::u16string(256, u'1'), AdminCheckOutcome::PinTooLong, true, 2},
        CheckCase{"PinNotEncodable",
                  {Slot::Token},
                  u"12\xD800"
                  u"34",
                  AdminCheckOutcome::PinNotEncodable,
                  true,
                  2},
        CheckCase{"OtherRefusal",
                  {Slot::Token},
                  kRight,
                  AdminCheckOutcome::UnknownError,
                  true,
                  2,
                  std::nullopt,
                  0x6A88}),
    [](const auto& p) { return std::string(p.param.name); });

// The card's own counter decides: a wrong PIN costs one try, the right one restores them.
TEST(AdminCheck, CardCounterFollowsTheAttempts) {
    // One card is checked twice in a row, so the second run sees the try spent by the first: 10
    // tries drop to 9 after kWrong and return to 10 after kRight.
    auto card = MakeCard(Slot::Token);
    VirtualReaders readers;
    readers.slots.push_back({u"Reader", card.get()});
    EXPECT_EQ(RunAdminCheck(readers, [] { return kWrong; }), AdminCheckOutcome::WrongPin);
    EXPECT_EQ(card->pin(PinRef::Admin).triesLeft, 9);
    EXPECT_EQ(RunAdminCheck(readers, [] { return kRight; }), AdminCheckOutcome::Ok);
    EXPECT_EQ(card->pin(PinRef::Admin).triesLeft, 10);
    EXPECT_TRUE(card->verified(PinRef::Admin));
}

TEST(Keplet, ConnectWithoutAppletThrowsAndKeepsTheOpenToken) {
    auto token = MakeCard(Slot::Token);
    auto other = MakeCard(Slot::NoApplet);
    VirtualReaders readers;
    readers.slots = {{u"A", token.get()}, {u"B", other.get()}};
    CKeplet keplet(readers);
    std::vector<std::u16string> names{u"stale"};
    // ListTokenReaders replaces the vector's old contents, so "stale" is gone, and it lists B as
    // well even though B has no usable applet.
    keplet.ListTokenReaders(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B"}));

    // With A open, the failed Connect to B must throw and leave A's connection, reader name and
    // kind in place, so the admin login still goes through A.
    keplet.Connect(u"A");
    try {
        keplet.Connect(u"B");
        ADD_FAILURE() << "no exception";
    } catch (const CAException& e) {
        EXPECT_EQ(e.code, 0xFFFFu);
        EXPECT_EQ(e.file, R"(.\Keplet)");
        EXPECT_EQ(e.line, 80u);
    }
    EXPECT_EQ(keplet.ReaderName(), u"A");
    EXPECT_EQ(keplet.CurrentKind(), 0x2101);
    EXPECT_NO_THROW(keplet.LoginAdmin(kRight));
    // Close drops the sender and its connection, which the open counter falling back to zero
    // confirms.
    keplet.Close();
    EXPECT_EQ(keplet.Sender(), nullptr);
    EXPECT_EQ(readers.counters.open, 0);
}

// The applet's information file is read right after the applet is selected.
bool IsReadBinary(const Bytes& command) {
    // Only the instruction byte 0xB0 is compared, so a read binary of any class matches.
    return command.size() >= 2 && command[1] == 0xB0;
}

// Used as InterferenceCase::at to interfere before every command sent.
bool AnyCommand(const Bytes&) {
    return true;
}

// Another program resets or takes the card, or the service goes, at chosen commands.
struct InterferenceCase {
    const char* name;
    bool (*at)(const Bytes&);  // the commands met
    int times;                 // how many of them (-1: all)
    Interference what;
    AdminCheckOutcome expected;
};

class AdminCheckInterference : public ::testing::TestWithParam<InterferenceCase> {};

TEST_P(AdminCheckInterference, Outcome) {
    const InterferenceCase& c = GetParam();
    auto card = MakeCard(Slot::Token);
    VirtualReaders readers;
    readers.slots.push_back({u"Reader", card.get()});
    // left counts down once per matching command; starting from -1 it never reaches zero, so the
    // interference hits every match.
    int left = c.times;
    readers.interfere = [&](const Bytes& command) {
        if (!c.at(command) || left == 0) {
            return Interference::None;
        }
        --left;
        return c.what;
    };
    int prompts = 0;
    const AdminCheckOutcome outcome = RunAdminCheck(readers, [&] {
        ++prompts;
        return std::optional<std::u16string>(kRight);
    });
    EXPECT_EQ(outcome, c.expected) << AdminCheckOutcomeName(outcome);
    EXPECT_LE(prompts, 1) << "the PIN is asked once, also when the check is tried again";
    EXPECT_EQ(readers.counters.open, 0);
    EXPECT_EQ(readers.counters.begins, readers.counters.ends);
    // A reset drops the selection, so a VERIFY sent after it reaches no PIN: no try is lost.
    EXPECT_EQ(card->pin(PinRef::Admin).triesLeft, 10);
}

// A single reset is absorbed by one retry and ends Ok, and a reset before every matching command
// ends CardReset. OtherProgramFirst ends Ok because the virtual connection skips the other
// program's select while this connection holds a transaction.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminCheckInterference,
    ::testing::Values(InterferenceCase{"ResetBeforeVerifyOnce", IsVerify, 1, Interference::Reset,
                                       AdminCheckOutcome::Ok},
                      InterferenceCase{"ResetBeforeEveryVerify", IsVerify, -1, Interference::Reset,
                                       AdminCheckOutcome::CardReset},
                      InterferenceCase{"ResetDuringAppletSelectionOnce", IsReadBinary, 1, Interference::Reset,
                                       AdminCheckOutcome::Ok},
                      InterferenceCase{"ResetDuringEveryAppletSelection", IsReadBinary, -1,
                                       Interference::Reset, AdminCheckOutcome::CardReset},
                      InterferenceCase{"ServiceStopsBeforeVerify", IsVerify, -1, Interference::ServiceGone,
                                       AdminCheckOutcome::NoSmartCardService},
                      InterferenceCase{"ServiceStopsDuringSelection", IsReadBinary, -1,
                                       Interference::ServiceGone, AdminCheckOutcome::NoSmartCardService},
                      InterferenceCase{"NotACardError", IsVerify, -1, Interference::ForeignThrow,
                                       AdminCheckOutcome::LoginFailed},
                      // Another program's session begins between two commands of a sequence: it may
                      // not tear the selection or the PIN check apart.
                      InterferenceCase{"OtherProgramBeforeEveryCommand", AnyCommand, -1,
                                       Interference::OtherProgramFirst, AdminCheckOutcome::Ok}),
    [](const auto& p) { return std::string(p.param.name); });

// Another program resetting the card while the readers are looked at: the card shows no ATR for a
// moment, or the service says it is not powered or not answering yet. That is a reset, retried once
// and then named as one; never "this token lacks the function" (no token).
struct ResetWhileListedCase {
    const char* name;
    int blankAtrs;  // ATR reads that come back empty; -1: all
    // The code Connect throws for as long as failedConnects allows; nullopt lets every connect
    // succeed.
    std::optional<std::uint32_t> connectCode;
    int failedConnects;  // -1: all
    AdminCheckOutcome expected;
};

class AdminCheckResetWhileListed : public ::testing::TestWithParam<ResetWhileListedCase> {};

TEST_P(AdminCheckResetWhileListed, IsAResetNotAMissingToken) {
    const auto& c = GetParam();
    auto card = MakeCard(Slot::Token);
    VirtualReaders readers;
    readers.slots = {{u"A", card.get()}};
    int atrs = 0;
    int connects = 0;
    // atrs++ counts the blank reads, so with blankAtrs 1 only the first GetAtr comes back empty;
    // -1 short-circuits to always empty.
    readers.resetting = [&] { return c.blankAtrs < 0 || atrs++ < c.blankAtrs; };
    readers.connectFault = [&]() -> std::optional<std::uint32_t> {
        // The same countdown for connects: with failedConnects 1 the first Connect throws
        // connectCode and the second succeeds.
        if (c.connectCode && (c.failedConnects < 0 || connects++ < c.failedConnects)) {
            return c.connectCode;
        }
        return std::nullopt;
    };
    const AdminCheckOutcome outcome = RunAdminCheck(readers, [] { return std::optional(kRight); });
    EXPECT_EQ(outcome, c.expected) << AdminCheckOutcomeName(outcome);
    EXPECT_EQ(readers.counters.open, 0);
}

// The "Once" cases get Ok through the single retry. The "Again" cases fail every time and must end
// as CardReset, never as NoToken.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminCheckResetWhileListed,
    ::testing::Values(ResetWhileListedCase{"NoAtrOnce", 1, std::nullopt, 0, AdminCheckOutcome::Ok},
                      ResetWhileListedCase{"NoAtrAgain", -1, std::nullopt, 0, AdminCheckOutcome::CardReset},
                      ResetWhileListedCase{"UnpoweredOnce", 0, 0x80100067, 1, AdminCheckOutcome::Ok},
                      ResetWhileListedCase{"UnresponsiveAgain", 0, 0x80100066, -1,
                                           AdminCheckOutcome::CardReset}),
    [](const auto& p) { return std::string(p.param.name); });

// ReadAdminPinTries follows the check's rules for choosing the card: two tokens give
// MoreThanOneToken, a reset before every command gives CardReset, and with no hooks it reports the
// card's 10 tries.
TEST(AdminPinTries, SaysWhyWhenTheCardCannotBeToldApart) {
    auto a = MakeCard(Slot::Token);
    auto b = MakeCard(Slot::Token);
    VirtualReaders readers;
    readers.slots = {{u"A", a.get()}, {u"B", b.get()}};
    EXPECT_EQ(ReadAdminPinTries(readers).outcome, AdminCheckOutcome::MoreThanOneToken);

    readers.slots = {{u"A", a.get()}};
    readers.interfere = [](const Bytes&) { return Interference::Reset; };
    EXPECT_EQ(ReadAdminPinTries(readers).outcome, AdminCheckOutcome::CardReset);

    // Clearing the hook restores plain answers for the next call on the same readers and card.
    readers.interfere = {};
    const AdminPinTries tries = ReadAdminPinTries(readers);
    EXPECT_EQ(tries.outcome, AdminCheckOutcome::Ok);
    EXPECT_EQ(tries.left, 10);

    // Another program's session begins before every command, outside the card's transactions.
    readers.interfere = [](const Bytes&) { return Interference::OtherProgramFirst; };
    const AdminPinTries meanwhile = ReadAdminPinTries(readers);
    EXPECT_EQ(meanwhile.outcome, AdminCheckOutcome::Ok) << AdminCheckOutcomeName(meanwhile.outcome);
    EXPECT_EQ(meanwhile.left, 10);
}

}  // namespace
