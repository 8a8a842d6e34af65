// The PC/SC transport and the administrator check through a private pcscd and virtual cards on vpcd.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "libapdu/exceptions.h"
#include "smartcard/admin_check.h"
#include "smartcard/scard_token.h"
#include "tests/support/pcsc_cards.h"
#include "tests/support/second_user.h"

using namespace vivev::smartcard;

namespace {

using namespace vivev::testsupport;
using vivev::sim::AtrChoice;
using vivev::sim::PinRef;
using Bytes = libapdu::Bytes;

// The tests check only the status word of the card's answer to this SELECT by application
// identifier: 0x9000 once the card accepts it.
const Bytes kSelectTolvar = {0x00, 0xA4, 0x04, 0x00, 0x0C, 0xA0, 0x00, 0x00, 0x01,
                             0x64, 0x47, 0x4C, 0x49, 0x4D, 0x4D, 0x00, 0x01, 0x00};
// The card accepts this class-0x80 SELECT with 0x9000 while the applet above is selected. The
// reset test relies on that to show the selection was lost.
const Bytes kSelectAdminPin = {0x80, 0xA4, 0x08, 0x0C, 0x04, 0x3F, 0x00, 0x00, 0x10, 0x00};

// Builds the status word from the last two bytes, high byte first: a response ending 0x90 0x00
// gives 0x9000. Fewer than two bytes give 0, which matches no expected status.
std::uint16_t Sw(const Bytes& r) {
    return r.size() < 2 ? 0 : static_cast<std::uint16_t>((r[r.size() - 2] << 8) | r.back());
}

// Offers 258 bytes, the longest short-APDU answer (256 data bytes plus the status word). Transmit
// leaves only what the card returned, as SenderTalksT1AndReadsAtr checks.
Bytes Send(CSCardSender& sender, const Bytes& command) {
    Bytes response(258);
    sender.Transmit(command, response);
    return response;
}

// Runs the full administrator check over the readers the private pcscd shows. The PIN prompt
// always yields `pin`, and each call builds its own reader source.
AdminCheckOutcome Check(const std::u16string& pin) {
    CPcscReaderSource readers;
    return RunAdminCheck(readers, [&] { return std::optional<std::u16string>(pin); });
}

// Widens each byte to one UTF-16 unit; the PINs passed here are ASCII digits.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Each test gets its own PcscWithCards. Cards are inserted through it into reader slots, and their
// PIN counters are read back afterwards.
class PcscTest : public ::testing::Test {
protected:
    PcscWithCards env;
};

// ---------------------------------------------------------------------------------------------------
// The administrator check end to end: ReaderList, CSCardSender, CKeplet and the card.

struct LoginCase {
    const char* name;
    std::uint8_t triesLeft;  // of 3
    std::string pin;
    AdminCheckOutcome outcome;
    // Admin tries left on the card after the check: a right PIN restores 3, a wrong one takes one
    // off, and a counter at 0 stays 0.
    std::uint8_t triesAfter;
};

class AdminLoginTest : public PcscTest, public ::testing::WithParamInterface<LoginCase> {};

// Compares the outcome and the counter the card itself keeps. A check that reports the right
// outcome but moves the counter wrongly still fails.
TEST_P(AdminLoginTest, OutcomeAndCardCounter) {
    const auto& c = GetParam();
    auto config = tokenConfig();
    config.admin.triesLeft = c.triesLeft;
    auto& card = env.insert(0, config);
    auto outcome = Check(U16(c.pin));
    EXPECT_EQ(outcome, c.outcome) << AdminCheckOutcomeName(outcome);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, c.triesAfter);
}

// The last two cases separate the zero states. A wrong PIN that spends the final try still reports
// WrongPin, and only a check that finds 0 left reports Blocked, refusing even the right PIN. The
// lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Pcsc, AdminLoginTest,
    ::testing::Values(LoginCase{"RightPin", 1, kAdminPin, AdminCheckOutcome::Ok, 3},
                      LoginCase{"WrongPinCountsDown", 3, "00000000", AdminCheckOutcome::WrongPin, 2},
                      LoginCase{"LastTryThenBlocked", 1, "00000000", AdminCheckOutcome::WrongPin, 0},
                      LoginCase{"BlockedRefusesRightPin", 0, kAdminPin, AdminCheckOutcome::Blocked, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Each check is a separate RunAdminCheck, so the count lives on the card. After two wrong PINs the
// third check, though it carries the right PIN, finds the counter at zero and reports Blocked.
TEST_F(PcscTest, ExhaustingTheCounterBlocksTheToken) {
    auto& card = env.insert(0, tokenConfig(AtrChoice::Record12, 2));
    EXPECT_EQ(Check(u"11111111"), AdminCheckOutcome::WrongPin);
    EXPECT_EQ(Check(u"11111111"), AdminCheckOutcome::WrongPin);
    EXPECT_EQ(Check(U16(kAdminPin)), AdminCheckOutcome::Blocked);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 0);
}

// With two recognised tokens the check stops before sending a PIN, so the second card still has
// all 3 tries.
TEST_F(PcscTest, TwoTokensInTwoReadersAreMoreThanOne) {
    env.insert(0, tokenConfig(AtrChoice::Record12));
    auto& second = env.insert(1, tokenConfig(AtrChoice::Record9));
    EXPECT_EQ(Check(U16(kAdminPin)), AdminCheckOutcome::MoreThanOneToken);
    EXPECT_EQ(second.pin(PinRef::Admin).triesLeft, 3);  // no PIN reached any card
}

// A card whose ATR matches no known record is not taken as a token, and its counter is untouched.
TEST_F(PcscTest, CardWithUnknownAtrIsNoToken) {
    auto& card = env.insert(0, tokenConfig(AtrChoice::Unknown));
    EXPECT_EQ(Check(U16(kAdminPin)), AdminCheckOutcome::NoToken);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 3);
}

// pcscd restarts on the same ports so the virtual card reconnects by itself, and the check then
// runs against the new daemon.
TEST_F(PcscTest, CardLinkComesBackWhenPcscdRestarts) {
    env.insert(0, tokenConfig());
    const auto ports = env.pcscd.ports();
    env.pcscd.stop();
    env.pcscd.start();
    ASSERT_EQ(env.pcscd.ports(), ports);
    ASSERT_TRUE(env.pcscd.waitForCard(0, true, std::chrono::seconds(5)));
    EXPECT_EQ(Check(U16(kAdminPin)), AdminCheckOutcome::Ok);
    EXPECT_GE(env.cards[0]->link.connections(), 2u);  // a dying pcscd may still accept one
}

// ---------------------------------------------------------------------------------------------------
// ReaderList

// The private pcscd belongs to whoever started it: no other local user reaches its socket (and with
// it the readers and the PIN tries), and no other host reaches the ports its cards come in on.
TEST_F(PcscTest, OtherUsersAndOtherHostsAreKeptOut) {
    // The inserted card gives pcscd at least one vpcd port, which the network half below needs to
    // find listening.
    env.insert(0, tokenConfig());
    const std::string socket = env.pcscd.socketPath();
    // Without a second account on the machine, only the network half of the test runs.
    if (vivev::test::SecondUser::available()) {
        vivev::test::SecondUser other([&] {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // Copies the path with its terminating NUL into the zeroed address.
            std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
            ::close(fd);
            // The lambda runs as the other user; true means its connect was refused.
            return refused;
        });
        EXPECT_TRUE(other.ok()) << "another user connected to " << socket;
    }
    // Every listening TCP socket on the vpcd ports is bound to loopback.
    int listening = 0;
    // Both tables list the host's TCP sockets, one line each after a header that the first getline
    // skips. The first four columns are slot, local address, remote address and state.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            // The local column is ADDRESS:PORT in hex, so the port follows the last colon and is
            // parsed in base 16.
            const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
            // State 0A is LISTEN in these tables. Sockets in other states, or on ports this pcscd
            // does not own, are skipped.
            if (state != "0A" || std::find(env.pcscd.ports().begin(), env.pcscd.ports().end(), port) ==
                                     env.pcscd.ports().end()) {
                continue;
            }
            ++listening;
            const std::string address = local.substr(0, colon);
            EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000")
                << "vpcd port " << port << " listens on " << address;
        }
    }
    // Keeps the loop above from passing when no vpcd port was found listening at all.
    EXPECT_GE(listening, 1);
}

// Only slot 1 holds a card, yet slot 0's reader is still listed first, with cardPresent 0.
TEST_F(PcscTest, ReaderListShowsEmptyReaderWithoutCard) {
    env.insert(1, tokenConfig());
    ReaderList list;
    ReaderInfo info;
    std::vector<ReaderInfo> all;
    while (list.Next(info))
        all.push_back(info);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, env.reader(0));
    EXPECT_EQ(all[0].cardPresent, 0);
    EXPECT_EQ(all[1].name, env.reader(1));
    EXPECT_EQ(all[1].cardPresent, 1);
    EXPECT_TRUE(all[1].cardName.empty());
    EXPECT_FALSE(list.Next(info));
}

struct ServiceCase {
    const char* name;
    bool running;
    // PC/SC code the listing must throw.
    std::uint32_t code;
    // Line recorded in the exception, which tells the two throw sites apart.
    std::uint32_t line;
};

class NoServiceTest : public ::testing::TestWithParam<ServiceCase> {};

// Builds ReaderList with no daemon or with a daemon that has no readers. Either way the
// constructor must throw, and the admin check must map both cases to NoSmartCardService.
TEST_P(NoServiceTest, ClearErrorBeforeAnyCard) {
    const auto& c = GetParam();
    PrivatePcscd pcscd;
    if (c.running)
        pcscd.startWithoutReaders();
    try {
        ReaderList list;
        FAIL() << "listing succeeded";
    } catch (const CAException& e) {
        EXPECT_EQ(e.code, c.code) << std::hex << e.code;
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.file, R"(.\SCard_Token)");
    }
    EXPECT_EQ(Check(U16(kAdminPin)), AdminCheckOutcome::NoSmartCardService);
}

// 0x8010001D is SCARD_E_NO_SERVICE and 0x8010002E is SCARD_E_NO_READERS_AVAILABLE, each recorded
// with its own line.
INSTANTIATE_TEST_SUITE_P(Pcsc, NoServiceTest,
                         ::testing::Values(ServiceCase{"NoPcscd", false, 0x8010001D, 16},
                                           ServiceCase{"NoReaders", true, 0x8010002E, 19}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------------
// CSCardSender

TEST_F(PcscTest, SenderTalksT1AndReadsAtr) {
    env.insert(0, tokenConfig(AtrChoice::Record9));
    // Connecting must negotiate T1, and the ATR read back must equal the one the virtual card was
    // built with.
    CSCardSender sender(env.reader(0));
    EXPECT_EQ(sender.ActiveProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(sender.GetAtr(), vivev::sim::atrFor(AtrChoice::Record9));
    auto r = Send(sender, kSelectTolvar);
    EXPECT_EQ(Sw(r), 0x9000);
    EXPECT_GT(r.size(), 2u);  // exactly the received bytes, not the 258 offered
    EXPECT_LT(r.size(), 258u);
}

TEST_F(PcscTest, ConnectFailuresCarryTheirLine) {
    struct Case {
        const char* what;
        std::u16string reader;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {"reader without a card", env.reader(0), 0x8010000C},     // SCARD_E_NO_SMARTCARD
        {"unknown reader", u"No Such Reader 00 00", 0x80100009},  // SCARD_E_UNKNOWN_READER
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            CSCardSender sender(c.reader);
            ADD_FAILURE() << "connected";
        } catch (const CAException& e) {
            EXPECT_EQ(e.code, c.code) << std::hex << e.code;
            EXPECT_EQ(e.line, 141u);
        }
    }
}

TEST_F(PcscTest, ResetByAnotherClientBetweenCommandsReconnectsOnce) {
    env.insert(0, tokenConfig());
    CSCardSender sender(env.reader(0));
    ASSERT_EQ(Sw(Send(sender, kSelectTolvar)), 0x9000);
    ASSERT_EQ(Sw(Send(sender, kSelectAdminPin)), 0x9000);

    // Another application resets the card.
    SCARDCONTEXT ctx = 0;
    // A second, independent PC/SC context acts as the other application. SCARD_SHARE_SHARED lets
    // it connect while the sender holds its own handle.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD proto = 0;
    const auto name = env.pcscd.readerNames()[0];
    ASSERT_EQ(SCardConnect(ctx, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &other, &proto),
              SCARD_S_SUCCESS);
    // SCARD_RESET_CARD resets the card on disconnect, which pcscd reports to the sender's handle
    // on its next call.
    ASSERT_EQ(SCardDisconnect(other, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(ctx);

    // The next command sees the reset, reconnects and goes through; the card lost its applet selection
    // with the reset, which shows the answer is the card's to the command sent after it.
    auto r = Send(sender, kSelectAdminPin);
    // 0x6985 comes from the card after the reconnect: with no applet selected it refuses this
    // SELECT. That shows the command reached the reset card rather than failing or being answered
    // from before.
    EXPECT_EQ(Sw(r), 0x6985);
    // Selecting the applet again on the same sender restores the earlier answers, and the protocol
    // stays T1.
    EXPECT_EQ(Sw(Send(sender, kSelectTolvar)), 0x9000);
    EXPECT_EQ(Sw(Send(sender, kSelectAdminPin)), 0x9000);
    EXPECT_EQ(sender.ActiveProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
}

TEST_F(PcscTest, ResetIsAlsoRecoveredByTransactions) {
    env.insert(0, tokenConfig());
    CSCardSender sender(env.reader(0));
    CSCardSender other(env.reader(0));
    ASSERT_EQ(other.BeginTransaction(), 0);
    // Resetting through the other connection marks ours as reset.
    SCARDCONTEXT ctx = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    other.EndTransaction();
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    const auto name = env.pcscd.readerNames()[0];
    ASSERT_EQ(SCardConnect(ctx, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &proto),
              SCARD_S_SUCCESS);
    ASSERT_EQ(SCardDisconnect(h, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(ctx);

    // The sender has not used its handle since the reset, so BeginTransaction is its first call.
    // It must recover and return 0, and the SELECT after it shows the link works.
    EXPECT_EQ(sender.BeginTransaction(), 0);
    EXPECT_EQ(Sw(Send(sender, kSelectTolvar)), 0x9000);
    sender.EndTransaction();
}

// Another program checks a PIN on the same card and holds it in a transaction for a moment. A check
// that starts meanwhile waits for it: the selection the service refuses then says nothing about the
// applet, and the token must not be taken for one without it.
TEST_F(PcscTest, ChecksWaitForAnotherProgramsTransaction) {
    auto& card = env.insert(0, tokenConfig());
    const std::u16string reader = env.reader(0);
    struct Case {
        const char* name;
        std::function<AdminCheckOutcome()> run;
    };
    const Case cases[] = {
        {"RunAdminCheck", [] { return Check(U16(kAdminPin)); }},
        {"ReadAdminPinTries",
         [] {
             CPcscReaderSource readers;
             return ReadAdminPinTries(readers).outcome;
         }},
        {"CheckAdminPinOn",
         [&] {
             CPcscReaderSource readers;
             std::u16string pin = U16(kAdminPin);
             return CheckAdminPinOn(readers, reader, pin);
         }},
    };
    // Each case locks the card through another sender's transaction, which a thread ends after 500
    // ms. The check starts while the card is locked and must wait, not read the refused selection
    // as a missing applet.
    for (const Case& c : cases) {
        CSCardSender other(reader);
        ASSERT_EQ(other.BeginTransaction(), 0) << c.name;
        std::thread release([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            other.EndTransaction();
        });
        const AdminCheckOutcome outcome = c.run();
        // Joined before `other` goes out of scope at the end of the iteration, since the thread
        // uses it by reference.
        release.join();
        EXPECT_EQ(outcome, AdminCheckOutcome::Ok) << c.name << ": " << AdminCheckOutcomeName(outcome);
    }
    // All three cases send the right PIN, so the counter ends where it started.
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 3);
}

// A reader named outside ASCII (a driver may give any name) is listed, connected to and read by that
// name: the names pass through UTF-16 and back without loss.
TEST(PcscNames, AReaderNamedOutsideAsciiIsListedAndConnected) {
    // The card name given here, outside ASCII in UTF-8, becomes part of the reader name pcscd
    // lists.
    PrivatePcscd pcscd(PrivatePcscd::Options{.cardNames = {"Токен №1"}});
    pcscd.start();
    InsertedCard inserted(tokenConfig(AtrChoice::Record9), pcscd.cardPort(0));
    // Waits up to 5 s for pcscd to see the card before listing, printing pcscd's log on timeout.
    ASSERT_TRUE(pcscd.waitForCard(pcscd.cardSlot(0), true, std::chrono::seconds(5))) << pcscd.log();

    ReaderList list;
    ReaderInfo info;
    std::u16string named;
    // The entry's first reader holds the card.
    while (list.Next(info) && named.empty()) {
        // Matched as a substring because pcscd appends its own slot numbers to reader names.
        if (info.name.find(u"Токен №1") != std::u16string::npos) {
            named = info.name;
            EXPECT_EQ(info.cardPresent, 1);
        }
    }
    ASSERT_FALSE(named.empty()) << pcscd.log();
    CSCardSender sender(named);
    // The name read back from the open connection must equal the listed one after the round trip
    // through UTF-16.
    EXPECT_EQ(sender.ReaderName(), named);
    EXPECT_EQ(sender.GetAtr(), vivev::sim::atrFor(AtrChoice::Record9));
    EXPECT_EQ(Sw(Send(sender, kSelectTolvar)), 0x9000);
}

TEST(ScardResult, ConversionKeepsServiceCodesAndWrapsSystemErrors) {
    struct Case {
        LONG in;
        std::int32_t out;
    };
    // 0x80100068 is SCARD_W_RESET_CARD: where LONG is 64 bits it arrives positive but must map to
    // the same 32-bit code. The small values are system errors: 5 becomes 0x80070005, and 0x12345
    // keeps its low 16 bits 0x2345, giving 0x80072345.
    const std::vector<Case> cases = {
        {0, 0},
        {static_cast<LONG>(0x80100068u), static_cast<std::int32_t>(0x80100068u)},  // a 64-bit long: positive
        {static_cast<LONG>(0x8010002Eu), static_cast<std::int32_t>(0x8010002Eu)},
        {5, static_cast<std::int32_t>(0x80070005u)},        // access denied
        {0x12345, static_cast<std::int32_t>(0x80072345u)},  // only the low 16 bits survive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scard_token::ConvertResult(c.in), c.out) << std::hex << c.in;
    }
}

}  // namespace
