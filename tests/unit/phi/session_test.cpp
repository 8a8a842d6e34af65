// Session entry points and the token list on the privileged road (drive scan).
#include <gtest/gtest.h>

#include <functional>

#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi_fixture.h"

namespace vivev::phi::testing {
namespace {

class SessionTest : public PhiTest {};

// Close before any open reports ALREADY_CLOSED, and a second Init while open reports
// ALREADY_INITIALISED. After a close the session can be opened again.
TEST_F(SessionTest, OpenAndCloseReportTheirState) {
    machine();
    phiSetHost(host().host());
    std::uint32_t version = 0;
    EXPECT_EQ(Phi_CloseAPI(), PHI_ALREADY_CLOSED);
    EXPECT_EQ(Phi_InitAPI(&version), PHI_OK);
    EXPECT_EQ(version, 0x20120528u);
    EXPECT_EQ(Phi_InitAPI(&version), PHI_ALREADY_INITIALISED);
    EXPECT_EQ(Phi_CloseAPI(), PHI_OK);
    EXPECT_EQ(Phi_CloseAPI(), PHI_ALREADY_CLOSED);
    EXPECT_EQ(Phi_InitAPI(&version), PHI_OK);  // may be opened again
}

// No phiSetHost here, so InitAPI has no host and refuses to open.
TEST_F(SessionTest, WithoutAHostTheSessionDoesNotOpen) {
    std::uint32_t version = 0;
    EXPECT_EQ(Phi_InitAPI(&version), PHI_NOT_INITIALISED);
}

// generation is the expected osGeneration, where -1 marks versions past the known ones (6.2 and
// 10.0 below). privileged is the expected device privilege.
struct OsCase {
    platform::OsVersion version;
    bool administrator;
    std::int32_t generation;
    bool privileged;
};

class OsGeneration : public PhiTest, public ::testing::WithParamInterface<OsCase> {};

// A privileged session starts with access mode NoTarget and an unprivileged one with Hid;
// notPrivileged always mirrors device.privileged.
TEST_P(OsGeneration, VersionAndPrivilege) {
    psim::MachineConfig cfg;
    cfg.system.osVersion = GetParam().version;
    cfg.system.administrator = GetParam().administrator;
    machine(cfg);
    start();
    const auto& s = apiState();
    EXPECT_EQ(s.osGeneration, GetParam().generation);
    EXPECT_EQ(s.device.privileged, GetParam().privileged);
    EXPECT_EQ(s.notPrivileged, !GetParam().privileged);
    EXPECT_EQ(s.device.accessMode, GetParam().privileged ? AccessMode::NoTarget : AccessMode::Hid);
}

// Of these cases only 5.1 without administrator rights is unprivileged; 6.0 and 6.1 stay
// privileged without administrator rights.
INSTANTIATE_TEST_SUITE_P(
    Versions, OsGeneration,
    ::testing::Values(OsCase{{5, 0, 0}, true, 0, true}, OsCase{{5, 1, 0}, false, 1, false},
                      OsCase{{5, 2, 0}, true, 1, true}, OsCase{{6, 0, 0}, false, 2, true},
                      OsCase{{6, 1, 0}, false, 3, true}, OsCase{{6, 2, 0}, true, -1, true},
                      OsCase{{10, 0, 0}, true, -1, true}));

// The administrator check fails with access denied on a machine that would otherwise be
// unprivileged, and the session is treated as privileged anyway.
TEST_F(SessionTest, FailedAdministratorCheckCountsAsPrivileged) {
    psim::MachineConfig cfg = unprivilegedMachine();
    cfg.system.administratorCheckError = platform::err::kAccessDenied;
    machine(cfg);
    start();
    EXPECT_TRUE(apiState().device.privileged);
}

// Every entry point but the session pair refuses to work before the session is open.
TEST_F(SessionTest, EntryPointsBeforeInitialisation) {
    // The host is bound but InitAPI is never called, so every call below meets a closed session.
    addToken();
    phiSetHost(host().host());
    PhiTokenEntry entry{PHI_TOKEN_ENTRY_SIZE};
    std::uint32_t count = 1;
    PhiDeviceInfo info{PHI_DEVICE_INFO_SIZE};
    PhiVidPid ids{};
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    // Each call carries a name for the failure message; the drive letter and pointers are
    // plausible, so only the closed session should cause the refusal.
    const std::vector<std::pair<const char*, std::function<std::int32_t()>>> calls{
        {"ListTokens", [&] { return Phi_ListTokens(&entry, &count, nullptr, nullptr, 0); }},
        {"GetDeviceInfo", [&] { return Phi_GetDeviceInfo('F', &info); }},
        {"GetDeviceVIDPID", [&] { return Phi_GetDeviceVIDPID('F', &ids, sizeof ids); }},
        {"GetInterfaceType", [&] { return Phi_GetInterfaceType('F', &a, &b); }},
        {"SetInterfaceTypePermanent", [&] { return Phi_SetInterfaceTypePermanent('F', 0); }},
        {"SwitchInterface", [&] { return Phi_SwitchInterface('F', 1, &a); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), PHI_NOT_INITIALISED) << name;
    }
}

// With no token the result is NO_DEVICE, count still holds the 16 passed in, and every record
// keeps its zeroed letters.
TEST_F(SessionTest, NoTokenLeavesTheRecordsAlone) {
    machine();
    start();
    auto l = list();
    EXPECT_EQ(l.result, PHI_NO_DEVICE);
    EXPECT_EQ(l.count, 16u);
    for (const auto& e : l.entries) {
        EXPECT_EQ(+e.letterCount, 0u);
        EXPECT_EQ(e.letters[0], 0);
    }
}

// Each call breaks one rule in turn: null count, null records, filter length 1 with null id
// arrays, negative length, 257 filter pairs, record size 18, and capacity 0 while one token is
// present.
TEST_F(SessionTest, BadArgumentsOfTheList) {
    addToken();
    start();
    PhiTokenEntry e{PHI_TOKEN_ENTRY_SIZE};
    std::uint32_t count = 1;
    EXPECT_EQ(Phi_ListTokens(&e, nullptr, nullptr, nullptr, 0), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_ListTokens(nullptr, &count, nullptr, nullptr, 0), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_ListTokens(&e, &count, nullptr, nullptr, 1), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_ListTokens(&e, &count, nullptr, nullptr, -1), PHI_BAD_PARAMETER);
    std::vector<std::int32_t> many(257, 0x2F1A);
    EXPECT_EQ(Phi_ListTokens(&e, &count, many.data(), many.data(), 257), PHI_BAD_PARAMETER);
    e.size = 18;
    EXPECT_EQ(Phi_ListTokens(&e, &count, nullptr, nullptr, 0), PHI_BAD_PARAMETER);
    count = 0;  // capacity below the tokens found
    e.size = PHI_TOKEN_ENTRY_SIZE;
    EXPECT_EQ(Phi_ListTokens(&e, &count, nullptr, nullptr, 0), PHI_BAD_PARAMETER);
}

// The record size is checked even when the scan finds nothing, so a bad size is never masked by
// NO_DEVICE.
TEST_F(SessionTest, WrongRecordSizeIsRefusedEvenWithoutTokens) {
    machine();
    start();
    PhiTokenEntry e{18};
    std::uint32_t count = 1;
    EXPECT_EQ(Phi_ListTokens(&e, &count, nullptr, nullptr, 0), PHI_BAD_PARAMETER);
}

// letters gives the drive letter the simulated host assigns to each unit in order. main, cd and
// other are the expected role letters, with 0 meaning the role has no letter.
struct RoleCase {
    const char* name;
    vsim::TokenModel model;
    std::vector<char> letters;  // per unit, 0 = none
    std::string expectLetters;
    char main;
    char cd;
    char other;
};

class RoleLetters : public PhiTest, public ::testing::WithParamInterface<RoleCase> {};

// One token on the privileged road; its letters come from the case, and its roles are read from
// the single returned record.
TEST_P(RoleLetters, PrivilegedRoad) {
    const auto& c = GetParam();
    psim::TokenOptions opts;
    opts.letters = c.letters;
    addToken(c.model, opts);
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 1u);
    const auto& e = l.entries[0];
    EXPECT_EQ(lettersOf(e), c.expectLetters);
    EXPECT_EQ(+e.mainDiskLetter, c.main);
    EXPECT_EQ(+e.cdLetter, c.cd);
    EXPECT_EQ(+e.otherDiskLetter, c.other);
}

// The family changes which unit plays which role. For new type 21 with F then E, cd is unit 1 (E)
// and other is unit 0 (F); for older type 21 with E then F, cd is unit 0 and other is unit 1. For
// new type 27 with E, F and G, cd is E, other is F and main is G. For new type 8, one unit H fills
// both main and other.
INSTANTIATE_TEST_SUITE_P(
    Types, RoleLetters,
    ::testing::Values(
        RoleCase{"NewType21", newModel(21), {'F', 'E'}, "FE", 0, 'E', 'F'},
        RoleCase{"NewType27", newModel(27), {'E', 'F', 'G'}, "EFG", 'G', 'E', 'F'},
        RoleCase{"NewType8", newModel(8), {'H'}, "H", 'H', 0, 'H'},
        RoleCase{"NewType33", newModel(33), {'K', 'L'}, "KL", 'K', 0, 'L'},
        RoleCase{"OlderType21", olderModel(21), {'E', 'F'}, "EF", 0, 'E', 'F'},
        RoleCase{"OlderType3", olderModel(3), {'M'}, "M", 'M', 0, 0},
        // Unit 0 without a letter keeps its place, so the roles still name the right units.
        RoleCase{"Unit0WithoutLetter", newModel(27), {0, 'F', 'G'}, std::string("\0FG", 3), 'G', 0, 'F'}),
    [](const auto& param) { return std::string(param.param.name); });

// Type 40 has no layout, and the whole listing fails with DEVICE_ERROR rather than skipping the
// token.
TEST_F(SessionTest, UnknownDeviceTypeOnThePrivilegedRoad) {
    addToken(newModel(40));
    start();
    EXPECT_EQ(list().result, PHI_DEVICE_ERROR);
}

// Token a is added first but holds J and K, while b holds E, F and G, so b is listed first. Record
// 2 is unused and keeps letterCount 0.
TEST_F(SessionTest, TokensComeInOrderOfTheirLowestLetter) {
    vsim::TokenModel a = newModel(21);
    a.serial = "TVA000000001";
    vsim::TokenModel b = newModel(27);
    b.serial = "TVB000000002";
    psim::TokenOptions la;
    la.letters = {'J', 'K'};
    psim::TokenOptions lb;
    lb.letters = {'E', 'F', 'G'};
    addToken(a, la);
    addToken(b, lb);
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 2u);
    EXPECT_EQ(lettersOf(l.entries[0]), "EFG");
    EXPECT_EQ(lettersOf(l.entries[1]), "JK");
    EXPECT_EQ(+l.entries[1].cdLetter, 'K');
    EXPECT_EQ(+l.entries[1].otherDiskLetter, 'J');
    EXPECT_EQ(+l.entries[2].letterCount, 0u);
}

// A token without a unit-0 letter must not hand its letters to the token after it.
TEST_F(SessionTest, MissingUnit0LetterDoesNotShiftTheNextToken) {
    vsim::TokenModel a = newModel(27);
    a.serial = "TVA000000001";
    vsim::TokenModel b = newModel(21);
    b.serial = "TVB000000002";
    psim::TokenOptions la;
    la.letters = {0, 'E', 'F'};
    psim::TokenOptions lb;
    lb.letters = {'H', 'G'};
    addToken(a, la);
    addToken(b, lb);
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 2u);
    EXPECT_EQ(lettersOf(l.entries[0]), std::string("\0EF", 3));
    EXPECT_EQ(+l.entries[0].otherDiskLetter, 'E');
    EXPECT_EQ(+l.entries[0].mainDiskLetter, 'F');
    EXPECT_EQ(lettersOf(l.entries[1]), "HG");
    EXPECT_EQ(+l.entries[1].cdLetter, 'G');
}

// Sixteen single-unit tokens with distinct serials get E through T in order of addition, and
// apiState().tokenLetters stores the same first letters.
TEST_F(SessionTest, SixteenTokens) {
    for (int i = 0; i < 16; ++i) {
        vsim::TokenModel m = newModel(3);
        m.serial = "TV00000000" + std::to_string(10 + i);
        addToken(m);
    }
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(+l.entries[i].letterCount, 1u);
        EXPECT_EQ(+l.entries[i].mainDiskLetter, static_cast<char>('E' + i));
        EXPECT_EQ(apiState().tokenLetters[i][0], static_cast<char>('E' + i));
    }
    // Fifteen records cannot hold sixteen tokens.
    EXPECT_EQ(list(15).result, PHI_BAD_PARAMETER);
}

// Each form needs a fresh machine, so the fixture's TearDown and SetUp run by hand to unbind and
// clear the global state between iterations. All three inquiry forms must count as a token.
TEST_F(SessionTest, InquiryFormsOfATokenDrive) {
    for (auto form :
         {vsim::InquiryForm::Pmap1234, vsim::InquiryForm::Ffap1234, vsim::InquiryForm::PmapShort}) {
        SCOPED_TRACE(static_cast<int>(form));
        TearDown();
        SetUp();
        vsim::TokenModel m;
        m.inquiryForm = form;
        machine();
        addToken(m);
        start();
        auto l = list();
        EXPECT_EQ(l.result, PHI_OK);
        EXPECT_EQ(l.count, 1u);
    }
}

// A plain CD drive on D and a network drive on Z sit beside the token, but only the token is
// counted.
TEST_F(SessionTest, DrivesThatAreNotTokensAreSkipped) {
    psim::MachineConfig cfg;
    cfg.plainCdLetter = 'D';
    cfg.networkLetter = 'Z';
    machine(cfg);
    addToken();
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    EXPECT_EQ(l.count, 1u);
}

// Only b carries product 0x0201, so the first filter keeps just b, whose letters are H and G.
// Filter pairs match by index, and the two-pair filter admits both tokens. An unknown vendor
// leaves nothing and yields NO_DEVICE.
TEST_F(SessionTest, VendorProductFilterOnThePrivilegedRoad) {
    vsim::TokenModel a;
    a.serial = "TVA000000001";
    vsim::TokenModel b;
    b.serial = "TVB000000002";
    b.productId0 = 0x0201;
    addToken(a);
    addToken(b);
    start();
    auto l = list(16, {0x2F1A}, {0x0201});
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(lettersOf(l.entries[0]), "HG");
    EXPECT_EQ(list(16, {0x2F1A, 0x2F1A}, {0x0101, 0x0201}).count, 2u);
    EXPECT_EQ(list(16, {0x1234}, {0x0101}).result, PHI_NO_DEVICE);
}

// The first listing, with no target chosen, gives the baseline command count. GetInterfaceType on
// F selects F in DriveLetter mode, after which a listing costs exactly one extra command: the
// notice.
TEST_F(SessionTest, ChannelNoticeGoesToTheLastTarget) {
    auto& token = addToken();
    start();
    // Nothing chosen yet: the notice is not sent.
    const auto before = token.commandCount();
    ASSERT_EQ(list().result, PHI_OK);
    const auto scanOnly = token.commandCount() - before;
    std::uint8_t cur = 0;
    std::uint8_t def = 0;
    ASSERT_EQ(Phi_GetInterfaceType('F', &cur, &def), PHI_OK);
    const auto mid = token.commandCount();
    ASSERT_EQ(list().result, PHI_OK);
    EXPECT_EQ(token.commandCount() - mid, scanOnly + 1);
    EXPECT_EQ(apiState().device.accessMode, AccessMode::DriveLetter);
    EXPECT_EQ(apiState().device.driveLetter, 'F');
}

// The target was chosen with lower-case 'e' and is stored as 'E'. Close empties the token count
// and letters but leaves the chosen target in place.
TEST_F(SessionTest, CloseKeepsTheTargetAndClearsTheLetters) {
    addToken();
    start();
    ASSERT_EQ(list().result, PHI_OK);
    std::uint8_t cur = 0;
    std::uint8_t def = 0;
    ASSERT_EQ(Phi_GetInterfaceType('e', &cur, &def), PHI_OK);
    ASSERT_EQ(Phi_CloseAPI(), PHI_OK);
    const auto& s = apiState();
    EXPECT_EQ(s.tokenCount, 0);
    EXPECT_EQ(s.tokenLetters[0][0], 0);
    EXPECT_EQ(s.device.accessMode, AccessMode::DriveLetter);
    EXPECT_EQ(s.device.driveLetter, 'E');
}

}  // namespace
}  // namespace vivev::phi::testing
