/*
 * Drives a VirtualCard with raw command APDUs through transmit and checks the status word and data
 * that come back. Each CardTest gets its own temporary folder holding the card's JSON state file,
 * so PIN counters written by one card object can be read back by a new one built from the same
 * config. The tests cover reading the information file in chunks, status words for malformed
 * commands, the administrator PIN's countdown and blocking, the first PIN's challenge-response,
 * the state file's format and rejection, a failing write, and the ATR choices.
 */
#include "sim/card/virtual_card.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vivev::sim {
namespace {

namespace fs = std::filesystem;

// The status word is the last two bytes, high byte first; an answer shorter than two bytes yields
// 0, which matches no expected status.
std::uint16_t sw(const Bytes& r) {
    return r.size() < 2 ? 0 : static_cast<std::uint16_t>((r[r.size() - 2] << 8) | r.back());
}

// Expects at least the two status bytes and returns everything before them.
Bytes body(const Bytes& r) {
    return Bytes(r.begin(), r.end() - 2);
}

const Bytes kSelectAid = {0x00, 0xA4, 0x04, 0x00, 0x0C, 0xA0, 0x00, 0x00, 0x01,
                          0x64, 0x47, 0x4C, 0x49, 0x4D, 0x4D, 0x00, 0x01, 0x00};
const Bytes kSelectAdmin = {0x80, 0xA4, 0x08, 0x0C, 0x04, 0x3F, 0x00, 0x00, 0x10, 0x00};
const Bytes kSelectFirst = {0x80, 0xA4, 0x08, 0x0C, 0x04, 0x3F, 0x00, 0x00, 0x20, 0x00};
const Bytes kSelectInfo = {0x80, 0xA4, 0x08, 0x0C, 0x06, 0x3F, 0x00, 0x30, 0x00, 0xC0, 0x00, 0x00};
const Bytes kVerifiedList = {0x80, 0xCE, 0x00, 0x00, 0x00};

Bytes verifyCmd(const std::string& pin) {
    Bytes c{0x00, 0x20, 0x00, 0x00, static_cast<std::uint8_t>(pin.size())};
    c.insert(c.end(), pin.begin(), pin.end());
    return c;
}

// Value of the tag inside the FCP template 62 of a SELECT answer (SIMPLE-TLV, short lengths only).
Bytes fcpValue(const Bytes& answer, std::uint8_t tag) {
    // The first two bytes are the 0x62 tag and its length, so the scan of tag-length-value entries
    // starts at index 2; for 62 04 80 02 01 00 and tag 0x80 it returns 01 00.
    Bytes d = body(answer);
    if (d.size() < 2 || d[0] != 0x62)
        return {};
    for (std::size_t i = 2; i + 1 < d.size();) {
        std::size_t len = d[i + 1];
        if (d[i] == tag)
            return Bytes(d.begin() + static_cast<long>(i) + 2, d.begin() + static_cast<long>(i + 2 + len));
        i += 2 + len;
    }
    return {};
}

// The host side of the challenge-response: 3DES-CBC, key from SHA-1 of the PIN, zero IV.
Bytes cryptogram(const std::string& pin, const Bytes& challenge) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), digest);
    // The challenge plus eight fixed bytes makes 16 bytes, two DES blocks, so with padding off the
    // cipher writes exactly 16 bytes and the 32-byte buffer is cut to that.
    Bytes block = challenge;
    block.insert(block.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    unsigned char iv[8] = {};
    Bytes out(32);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Two-key triple DES takes a 16-byte key, so only the first 16 of the 20 SHA-1 bytes are used.
    EVP_EncryptInit_ex(ctx, EVP_des_ede_cbc(), nullptr, digest, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n1, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

Bytes cryptoCmd(const Bytes& c16) {
    Bytes c{0x80, 0x20, 0x00, 0x00, 0x10};
    c.insert(c.end(), c16.begin(), c16.end());
    return c;
}

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name so tests never share a state
        // file; leftovers from an earlier run are removed first.
        dir = fs::temp_directory_path() / ("vivev-card-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The administrator PIN is 87654321 with three tries; the tests below count down from
        // these.
        config.admin = {"87654321", 3, 3};
        config.stateFile = dir / "card.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    Bytes run(VirtualCard& card, const Bytes& apdu) { return card.transmit(apdu); }
    // Applet commands need the application selected first, and reset() drops that selection again.
    void open(VirtualCard& card) { ASSERT_EQ(sw(card.transmit(kSelectAid)), 0x9000); }

    fs::path dir;
    VirtualCardConfig config;
};

TEST_F(CardTest, InformationFileIsReadableAndMarksUsableApplet) {
    VirtualCard card(config);
    open(card);
    auto sel = run(card, kSelectInfo);
    ASSERT_EQ(sw(sel), 0x9000);
    auto size = fcpValue(sel, 0x80);
    ASSERT_EQ(size.size(), 2u);
    // The size tag carries two bytes, high first; at least 98 bytes are required so that index 97,
    // checked after the loop, exists.
    std::size_t n = (size[0] << 8) | size[1];
    ASSERT_GE(n, 98u);
    Bytes file;
    for (std::size_t off = 0; off < n;) {
        // Le is one byte, so each read asks for at most 255 bytes, the offset going high byte in
        // P1 and low byte in P2; for n = 300 that is 255 bytes at offset 0, then 45 at offset 255
        // (P1 0x00, P2 0xFF).
        std::size_t chunk = std::min<std::size_t>(255, n - off);
        auto r = run(card, {0x00, 0xB0, static_cast<std::uint8_t>(off >> 8), static_cast<std::uint8_t>(off),
                            static_cast<std::uint8_t>(chunk)});
        ASSERT_EQ(sw(r), 0x9000);
        ASSERT_EQ(r.size(), chunk + 2);
        auto d = body(r);
        file.insert(file.end(), d.begin(), d.end());
        off += chunk;
    }
    EXPECT_GT(file[97], 3);
    // Past the end: an offset beyond the file is refused, a read across the end is cut short.
    EXPECT_EQ(sw(run(card, {0x00, 0xB0, 0x00, static_cast<std::uint8_t>(n), 0x01})), 0x6B00);
    // Starting one byte before the end and asking for four returns that single byte plus the
    // status word, three bytes in all.
    auto tail = run(card, {0x00, 0xB0, 0x00, static_cast<std::uint8_t>(n - 1), 0x04});
    EXPECT_EQ(sw(tail), 0x6282);
    EXPECT_EQ(tail.size(), 3u);
}

TEST_F(CardTest, UnknownAndMalformedCommandsGetStatusWords) {
    VirtualCard card(config);
    struct Case {
        const char* what;
        Bytes apdu;
        std::uint16_t sw;
        bool afterSelect;
    };
    // Each case names the APDU, the status expected and whether the application is selected first;
    // 0x6C08 carries 8, the challenge length FirstPinChallengeResponse asks for successfully.
    const std::vector<Case> cases = {
        {"too short", {0x00, 0xA4, 0x04}, 0x6700, false},
        {"Lc beyond the data", {0x00, 0x20, 0x00, 0x00, 0x08, 0x31, 0x32}, 0x6700, false},
        {"extended length", {0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x02, 0x31, 0x32}, 0x6700, false},
        {"unknown class", {0xA0, 0xA4, 0x04, 0x00}, 0x6E00, false},
        {"unknown instruction", {0x00, 0x12, 0x00, 0x00}, 0x6D00, true},
        {"unknown proprietary instruction", {0x80, 0x12, 0x00, 0x00}, 0x6D00, true},
        {"unknown AID", {0x00, 0xA4, 0x04, 0x00, 0x03, 0xA0, 0x00, 0x01, 0x00}, 0x6A82, false},
        {"applet command before SELECT", kSelectAdmin, 0x6985, false},
        {"missing file", {0x80, 0xA4, 0x08, 0x0C, 0x04, 0x3F, 0x00, 0x77, 0x77, 0x00}, 0x6A82, true},
        {"odd path length", {0x80, 0xA4, 0x08, 0x0C, 0x03, 0x3F, 0x00, 0x00, 0x00}, 0x6700, true},
        {"bad select mode", {0x80, 0xA4, 0x02, 0x0C, 0x02, 0x3F, 0x00, 0x00}, 0x6A86, true},
        {"read without a current EF", {0x00, 0xB0, 0x00, 0x00, 0x10}, 0x6986, true},
        {"verify with no PIN selected", verifyCmd("1234"), 0x6A88, true},
        {"verify an unknown reference", {0x00, 0x20, 0x00, 0x55, 0x01, 0x31}, 0x6A88, true},
        {"cryptogram without a challenge",
         {0x80, 0x20, 0x00, 0x20, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x6985,
         true},
        {"cryptogram of wrong length", {0x80, 0x20, 0x00, 0x20, 0x02, 0, 0}, 0x6700, true},
        {"logout of wrong length", {0x80, 0x28, 0x00, 0x00, 0x01, 0x10}, 0x6700, true},
        {"challenge of another length", {0x00, 0x84, 0x00, 0x00, 0x04}, 0x6C08, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting before every case keeps a selection, a current file or a challenge from one
        // case out of the next.
        card.reset();
        if (c.afterSelect)
            open(card);
        EXPECT_EQ(sw(run(card, c.apdu)), c.sw);
    }
}

TEST_F(CardTest, WrongAdminPinCountsDownThenBlocksAndSurvivesRestart) {
    {
        VirtualCard card(config);
        open(card);
        // Selecting the PIN's file makes it the PIN that VERIFY checks and returns its try counter
        // under tag 0x85.
        auto sel = run(card, kSelectAdmin);
        ASSERT_EQ(sw(sel), 0x9000);
        auto tries = fcpValue(sel, 0x85);
        ASSERT_GE(tries.size(), 5u);
        EXPECT_EQ(tries[4], 0x33);  // 3 left of 3
        // The low digit of 0x63Cx follows the tries left: the first wrong PIN takes 3 to 2, the
        // second to 1, and the re-select then reports 0x13, one left of three.
        EXPECT_EQ(sw(run(card, verifyCmd("00000000"))), 0x63C2);
        EXPECT_EQ(sw(run(card, verifyCmd("8765432"))), 0x63C1);  // a prefix is not the PIN
        EXPECT_EQ(fcpValue(run(card, kSelectAdmin), 0x85)[4], 0x13);
    }
    {
        // The counter is kept on disk: a new card object (a restarted simulator) continues from it.
        VirtualCard card(config);
        // Built from the same config and so the same state file, this card starts with the single
        // try the first one left.
        EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 1);
        open(card);
        run(card, kSelectAdmin);
        EXPECT_EQ(sw(run(card, verifyCmd("00000000"))), 0x63C0);
        // Blocked: even the right PIN is refused and the counter stays at zero.
        EXPECT_EQ(sw(run(card, verifyCmd("87654321"))), 0x6983);
        EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 0);
        EXPECT_FALSE(card.verified(PinRef::Admin));
    }
}

TEST_F(CardTest, RightPinRestoresCounterAndIsListedUntilLogoutOrReset) {
    // Starting with one try left shows that a right PIN restores the counter to the maximum of
    // three, not just by one.
    config.admin.triesLeft = 1;
    VirtualCard card(config);
    open(card);
    run(card, kSelectAdmin);
    EXPECT_EQ(body(run(card, kVerifiedList)), Bytes{});
    EXPECT_EQ(sw(run(card, verifyCmd("87654321"))), 0x9000);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 3);
    EXPECT_EQ(body(run(card, kVerifiedList)), (Bytes{0x3F, 0x00, 0x10}));
    // A VERIFY without data asks for the PIN's state instead of checking a value.
    EXPECT_EQ(sw(run(card, {0x00, 0x20, 0x00, 0x00})), 0x9000);  // status query: verified

    // Logout of another PIN leaves the administrator verified; its own logout clears it.
    EXPECT_EQ(sw(run(card, {0x80, 0x28, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20})), 0x9000);
    EXPECT_TRUE(card.verified(PinRef::Admin));
    EXPECT_EQ(sw(run(card, {0x80, 0x28, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10})), 0x9000);
    EXPECT_FALSE(card.verified(PinRef::Admin));

    run(card, verifyCmd("87654321"));
    // A reset ends every verification, and after re-selecting the application the verified list is
    // empty again.
    card.reset();
    EXPECT_FALSE(card.verified(PinRef::Admin));
    open(card);
    EXPECT_EQ(body(run(card, kVerifiedList)), Bytes{});
}

TEST_F(CardTest, FirstPinChallengeResponse) {
    VirtualCard card(config);
    open(card);
    ASSERT_EQ(sw(run(card, kSelectFirst)), 0x9000);

    auto ch = run(card, {0x00, 0x84, 0x00, 0x00, 0x08});
    ASSERT_EQ(sw(ch), 0x9000);
    ASSERT_EQ(ch.size(), 10u);
    // The first PIN is not set in config here; the card accepts 12345678 for it.
    auto good = cryptoCmd(cryptogram("12345678", body(ch)));
    EXPECT_EQ(sw(run(card, good)), 0x9000);
    EXPECT_TRUE(card.verified(PinRef::First));

    // The same cryptogram again: the challenge was used up, so it cannot be replayed.
    EXPECT_EQ(sw(run(card, good)), 0x6985);

    ch = run(card, {0x00, 0x84, 0x00, 0x00, 0x08});
    // A cryptogram from the wrong PIN costs a try; the status word's low digit matches the 9 tries
    // the card reports next.
    EXPECT_EQ(sw(run(card, cryptoCmd(cryptogram("99999999", body(ch))))), 0x63C9);
    EXPECT_FALSE(card.verified(PinRef::First));
    EXPECT_EQ(card.pin(PinRef::First).triesLeft, 9);
}

TEST_F(CardTest, StateFileIsJsonAndReplacedWhole) {
    VirtualCard card(config);
    open(card);
    run(card, kSelectAdmin);
    // A four-digit wrong PIN still costs a try, and the counter is written to card.json at once,
    // as two tries left.
    run(card, verifyCmd("0000"));
    std::ifstream in(dir / "card.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"tries_left\": 2"), std::string::npos) << text;
    // Only the state file remains: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(CardTest, UnusableStateFileIsAClearError) {
    // Each text is written over the state file in turn and must make the constructor throw;
    // 4294967298 is 2^32 + 2, so cut to 32 bits it would read as 2 tries, which is why it must be
    // refused whole.
    const std::vector<std::string> bad = {
        "not json",
        R"({"version": 1})",
        R"({"version": 2, "pins": {}})",
        R"({"version":1,"pins":{"admin":{"value_hex":"3x","tries_max":3,"tries_left":3},)"
        R"("first":{"value_hex":"31","tries_max":3,"tries_left":3},"third":{"value_hex":"31","tries_max":3,"tries_left":3}}})",
        R"({"version":1,"pins":{"admin":{"value_hex":"31","tries_max":3,"tries_left":9},)"
        R"("first":{"value_hex":"31","tries_max":3,"tries_left":3},"third":{"value_hex":"31","tries_max":3,"tries_left":3}}})",
        // Numbers that are not whole or do not fit are not cut down to one that does.
        R"({"version": 8888888888888.8, "pins": {}})",
        R"({"version":1.5,"pins":{"admin":{"value_hex":"31","tries_max":3,"tries_left":3},)"
        R"("first":{"value_hex":"31","tries_max":3,"tries_left":3},"third":{"value_hex":"31","tries_max":3,"tries_left":3}}})",
        R"({"version":1,"pins":{"admin":{"value_hex":"31","tries_max":3,"tries_left":2.5},)"
        R"("first":{"value_hex":"31","tries_max":3,"tries_left":3},"third":{"value_hex":"31","tries_max":3,"tries_left":3}}})",
        R"({"version":1,"pins":{"admin":{"value_hex":"31","tries_max":3,"tries_left":4294967298},)"
        R"("first":{"value_hex":"31","tries_max":3,"tries_left":3},"third":{"value_hex":"31","tries_max":3,"tries_left":3}}})",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        std::ofstream(dir / "card.json") << text;
        // The braces build a temporary card only to run its constructor.
        EXPECT_THROW(VirtualCard{config}, CardStateError);
    }
}

TEST_F(CardTest, UnwritableStateRefusesTheTryInsteadOfGrantingIt) {
    VirtualCard card(config);
    open(card);
    run(card, kSelectAdmin);
    // The state folder disappears (the disk is gone): the try cannot be recorded.
    fs::remove_all(dir);
    // With the folder gone the counter cannot be saved; the card answers 0x6581 and the PIN stays
    // unverified, while the count held in memory still drops to 2.
    EXPECT_EQ(sw(run(card, verifyCmd("00000000"))), 0x6581);
    EXPECT_EQ(card.pin(PinRef::Admin).triesLeft, 2);
    EXPECT_FALSE(card.verified(PinRef::Admin));
}

TEST(CardAtr, ChoicesAreValidAndDistinct) {
    for (auto choice : {AtrChoice::Record1, AtrChoice::Record9, AtrChoice::Record10, AtrChoice::Record11,
                        AtrChoice::Record12, AtrChoice::Unknown}) {
        auto atr = atrFor(choice);
        ASSERT_GE(atr.size(), 2u);
        EXPECT_EQ(atr[0], 0x3B);
        // With a check byte (any protocol but T=0 alone) the XOR of T0..TCK is zero.
        if (choice != AtrChoice::Record11 && choice != AtrChoice::Record1) {
            // The XOR starts at index 1, T0, and runs through the last byte, TCK, so the leading
            // 0x3B is left out.
            std::uint8_t x = 0;
            for (std::size_t i = 1; i < atr.size(); ++i)
                x ^= atr[i];
            EXPECT_EQ(x, 0) << static_cast<int>(choice);
        }
    }
    // The Unknown choice must not fall back to Record12's ATR.
    EXPECT_NE(atrFor(AtrChoice::Unknown), atrFor(AtrChoice::Record12));
}

}  // namespace
}  // namespace vivev::sim
