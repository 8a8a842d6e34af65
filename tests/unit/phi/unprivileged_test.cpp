// The token list of a process without administrator rights: hub walk, HID interface lookup and the
// registry association of drive letters.
#include <gtest/gtest.h>

#include <optional>

#include "phi/discovery.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi_fixture.h"

namespace vivev::phi::testing {
namespace {

using platform::ErrorCode;
using platform::Handle;

// HID port whose interfaces show up only from a given virtual time on (a driver still loading).
class LateHid final : public platform::IHid {
public:
    LateHid(platform::IHid& inner, psim::VirtualClock& clock, std::uint64_t visibleFromMs)
        : inner_(inner), clock_(clock), visibleFromMs_(visibleFromMs) {}

    // Counts every call in listings, then returns an empty list until the virtual clock reaches
    // visibleFromMs_. With visibleFromMs_ = 3000 and 1000 ms sleeps between rounds, the calls at
    // 0, 1000 and 2000 ms see nothing and the call at 3000 ms sees the inner paths, which gives
    // four listings.
    std::vector<std::string> interfacePaths() override {
        ++listings;
        return clock_.nowMs() >= visibleFromMs_ ? inner_.interfacePaths() : std::vector<std::string>{};
    }
    // Every other member forwards unchanged to the inner port, so only the timing of interface
    // visibility differs from the real simulated HID.
    ErrorCode open(std::string_view p, std::uint32_t a, std::uint32_t s, std::uint32_t f,
                   Handle& out) override {
        return inner_.open(p, a, s, f, out);
    }
    void close(Handle h) override { inner_.close(h); }
    ErrorCode attributes(Handle h, platform::HidAttributes& out) override {
        return inner_.attributes(h, out);
    }
    ErrorCode serialNumber(Handle h, std::size_t n, std::u16string& out) override {
        return inner_.serialNumber(h, n, out);
    }
    ErrorCode capabilities(Handle h, platform::HidCapabilities& out) override {
        return inner_.capabilities(h, out);
    }
    ErrorCode writeReport(Handle h, std::span<const std::uint8_t> r, std::uint32_t& w) override {
        return inner_.writeReport(h, r, w);
    }
    ErrorCode readReport(Handle h, std::span<std::uint8_t> r, std::uint32_t& n) override {
        return inner_.readReport(h, r, n);
    }

    // Public so the tests can compare it with the number of lookup rounds the library made.
    int listings = 0;

private:
    // Held by reference: the inner port and the clock belong to the fixture's host and must
    // outlive this wrapper.
    platform::IHid& inner_;
    psim::VirtualClock& clock_;
    std::uint64_t visibleFromMs_;
};

class UnprivilegedTest : public PhiTest {
protected:
    // The base setup runs first, then the machine is switched to one without administrator rights,
    // so every test below takes the unprivileged path.
    void SetUp() override {
        PhiTest::SetUp();
        machine(unprivilegedMachine());
    }

    // Builds a host copy that takes each member from the fixture's host except hid, which becomes
    // the LateHid. It installs that host before the API is initialised. late_ and wrapped_ are
    // members so both stay alive for the rest of the test.
    void startWithLateHid(std::uint64_t visibleFromMs) {
        auto& h = host().host();
        late_ = std::make_unique<LateHid>(h.hid, clock(), visibleFromMs);
        wrapped_.emplace(platform::Host{h.system, h.drives, *late_, h.usbHubs, h.deviceNodes, h.registry,
                                        h.fileSystem, h.namedObjects});
        phiSetHost(*wrapped_);
        std::uint32_t version = 0;
        // ASSERT_EQ in a void helper only leaves the helper on failure; the calling test continues
        // unless it checks for a fatal failure.
        ASSERT_EQ(Phi_InitAPI(&version), PHI_OK);
    }

    std::unique_ptr<LateHid> late_;
    std::optional<platform::Host> wrapped_;
};

// Expected outcome for one token kind: the letter string in unit order, and the letters of the
// three roles, where 0 means the role has no letter.
struct UnprivilegedCase {
    const char* name;
    vsim::TokenModel model;
    AccessMode mode;
    std::string letters;
    char main;
    char cd;
    char other;
};

class UnprivilegedRoles : public UnprivilegedTest, public ::testing::WithParamInterface<UnprivilegedCase> {};

// One token is listed through its HID interface. The entry's letters and roles must match the
// case, the access mode must be the expected HID variant, and an interface path must be recorded.
TEST_P(UnprivilegedRoles, OneTokenThroughItsHidInterface) {
    const auto& c = GetParam();
    addToken(c.model);
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(lettersOf(l.entries[0]), c.letters);
    EXPECT_EQ(+l.entries[0].mainDiskLetter, c.main);
    EXPECT_EQ(+l.entries[0].cdLetter, c.cd);
    EXPECT_EQ(+l.entries[0].otherDiskLetter, c.other);
    EXPECT_EQ(apiState().device.accessMode, c.mode);
    EXPECT_FALSE(apiState().device.interfacePath.empty());
    // No sleep means the interface was found on the first lookup round.
    EXPECT_TRUE(clock().sleeps().empty());
}

// Sets olderKindU3; the case that uses it expects the HidLegacy access mode.
vsim::TokenModel legacyKind(vsim::TokenModel m) {
    m.olderKindU3 = true;
    return m;
}

// Default model except for the first product id, so only the product-id matching is exercised.
vsim::TokenModel withProduct(std::uint16_t pid) {
    vsim::TokenModel m;
    m.productId0 = pid;
    return m;
}

// In NewType8 the single letter E serves as both the main and the other disk, while type 21 has no
// main-disk letter at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnprivilegedRoles,
    ::testing::Values(UnprivilegedCase{"NewType21", newModel(21), AccessMode::Hid, "FE", 0, 'E', 'F'},
                      UnprivilegedCase{"NewType27", newModel(27), AccessMode::Hid, "EFG", 'G', 'E', 'F'},
                      UnprivilegedCase{"NewType8", newModel(8), AccessMode::Hid, "E", 'E', 0, 'E'},
                      UnprivilegedCase{"OlderType21Legacy", legacyKind(olderModel(21)), AccessMode::HidLegacy,
                                       "EF", 0, 'E', 'F'},
                      // The type read over HID is not in the table: the token is listed without role letters.
                      UnprivilegedCase{"UnknownType", newModel(40), AccessMode::Hid, "E", 0, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// The token reports product 0xE101, yet a list filtered on vendor 0x2F1A and product 0x0101 finds
// it. Product 0x0102 or vendor 0x1234 finds nothing.
TEST_F(UnprivilegedTest, ProductVariantWithTopNibbleE) {
    addToken(withProduct(0xE101));
    start();
    auto l = list(16, {0x2F1A}, {0x0101});
    EXPECT_EQ(l.result, PHI_OK);
    EXPECT_EQ(l.count, 1u);
    EXPECT_EQ(list(16, {0x2F1A}, {0x0102}).result, PHI_NO_DEVICE);
    EXPECT_EQ(list(16, {0x1234}, {0x0101}).result, PHI_NO_DEVICE);
}

// Once the token runs CCID it exposes no HID interface, so the unprivileged listing reports no
// device.
TEST_F(UnprivilegedTest, TokenRunningCcidIsNotFound) {
    auto& token = addToken();
    start();
    ASSERT_EQ(list().result, PHI_OK);
    std::uint8_t already = 0;
    ASSERT_EQ(Phi_SwitchInterface('F', PHI_INTERFACE_CCID, &already), PHI_OK);
    ASSERT_EQ(token.currentInterface(), vsim::UsbInterface::Ccid);
    EXPECT_EQ(list().result, PHI_NO_DEVICE);
}

// Several tokens on this road: the single HID target cannot tell them apart, so they are counted
// without letters and nothing is sent to any of them.
TEST_F(UnprivilegedTest, SeveralTokensAreCountedWithoutLetters) {
    // Distinct serials make the two tokens separate devices.
    vsim::TokenModel a;
    a.serial = "TVA000000001";
    vsim::TokenModel b;
    b.serial = "TVB000000002";
    auto& ta = addToken(a);
    auto& tb = addToken(b);
    start();
    // The command counts are taken after start, so any command sent by list() would change the
    // sum.
    const auto before = ta.commandCount() + tb.commandCount();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    ASSERT_EQ(l.count, 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(+l.entries[i].letterCount, 0u);
        EXPECT_EQ(+l.entries[i].cdLetter, 0);
        EXPECT_EQ(+l.entries[i].mainDiskLetter, 0);
        EXPECT_EQ(+l.entries[i].otherDiskLetter, 0);
    }
    EXPECT_EQ(ta.commandCount() + tb.commandCount(), before);
    // No interface path is stored, so device info for a letter cannot be fetched afterwards.
    EXPECT_TRUE(apiState().device.interfacePath.empty());
    PhiDeviceInfo info{PHI_DEVICE_INFO_SIZE};
    EXPECT_NE(Phi_GetDeviceInfo('E', &info), PHI_OK);
}

// ~0ull is never reached, so the interface never appears. There are 20 listings with 19 sleeps of
// 1000 ms between them, and no sleep after the last round.
TEST_F(UnprivilegedTest, HidLookupGivesUpAfterTwentyRounds) {
    addToken();
    startWithLateHid(~0ull);
    EXPECT_EQ(list().result, PHI_NO_DEVICE);
    EXPECT_EQ(late_->listings, 20);
    EXPECT_EQ(clock().sleeps(), std::vector<std::uint32_t>(19, 1000));
}

// The interface becomes visible at 3000 ms. It is found on the fourth listing, after three 1000 ms
// sleeps.
TEST_F(UnprivilegedTest, HidInterfaceThatAppearsLateIsFound) {
    addToken();
    startWithLateHid(3000);
    auto l = list();
    EXPECT_EQ(l.result, PHI_OK);
    EXPECT_EQ(l.count, 1u);
    EXPECT_EQ(late_->listings, 4);
    EXPECT_EQ(clock().totalSleptMs(), 3000u);
}

// lettersOf keeps a NUL byte at unit 0, so units 1 and 2 keep their positions. The roles follow
// the units: the CD-ROM role gets 0, other gets F and main gets G.
TEST_F(UnprivilegedTest, UnitWithoutLetterKeepsItsPlace) {
    psim::TokenOptions opts;
    opts.letters = {0, 'F', 'G'};  // type 27: CD-ROM unit 0 has no letter
    addToken(newModel(27), opts);
    start();
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    EXPECT_EQ(lettersOf(l.entries[0]), std::string("\0FG", 3));
    EXPECT_EQ(+l.entries[0].cdLetter, 0);
    EXPECT_EQ(+l.entries[0].otherDiskLetter, 'F');
    EXPECT_EQ(+l.entries[0].mainDiskLetter, 'G');
}

// associateLetters looks up the letters of the given vendor, product and serial. The result lists
// one letter per unit in unit order, and the first unused slot holds kNoLetter.
TEST_F(UnprivilegedTest, AssociationFindsTheLettersOfTheSerial) {
    vsim::TokenModel m = newModel(27);
    m.serial = "TV0000000042";
    addToken(m);
    start();
    ASSERT_EQ(list().result, PHI_OK);
    LetterMap map;
    map.vendorId = 0x2F1A;
    map.productId = 0x0101;
    map.serial = "TV0000000042";
    ASSERT_EQ(associateLetters(map), Association::Ok);
    EXPECT_EQ(map.count, 3);
    EXPECT_EQ(map.letters[0], 'E');  // CD-ROM unit
    EXPECT_EQ(map.letters[1], 'F');
    EXPECT_EQ(map.letters[2], 'G');
    // units[2] == 2 ties the third letter to unit 2.
    EXPECT_EQ(map.units[2], 2);
    EXPECT_EQ(map.letters[3], kNoLetter);

    struct Failure {
        std::string serial;
        std::uint16_t pid;
        Association code;
    };
    // An empty serial and a 25-character serial give BadSerial. A wrong product id or a truncated
    // serial gives PresenceFailed.
    for (const auto& f : std::vector<Failure>{{"", 0x0101, Association::BadSerial},
                                              {std::string(25, 'T'), 0x0101, Association::BadSerial},
                                              {"TV0000000042", 0x0999, Association::PresenceFailed},
                                              {"TV00000000", 0x0101, Association::PresenceFailed}}) {
        LetterMap bad;
        bad.vendorId = 0x2F1A;
        bad.productId = f.pid;
        bad.serial = f.serial;
        EXPECT_EQ(associateLetters(bad), f.code) << f.serial << " " << f.pid;
    }
}

// In legacy mode device info succeeds while the token is plugged in and returns PHI_NO_DEVICE
// after unplug, so the call must recheck presence rather than answer from the state kept by
// list().
TEST_F(UnprivilegedTest, DeviceInfoInLegacyModeChecksTheTokenIsStillThere) {
    auto& token = addToken(legacyKind(newModel(21)));
    start();
    ASSERT_EQ(list().result, PHI_OK);
    ASSERT_EQ(apiState().device.accessMode, AccessMode::HidLegacy);
    PhiDeviceInfo info{PHI_DEVICE_INFO_SIZE};
    EXPECT_EQ(Phi_GetDeviceInfo('E', &info), PHI_OK);
    token.unplug();
    clock().clearSleeps();
    EXPECT_EQ(Phi_GetDeviceInfo('E', &info), PHI_NO_DEVICE);
}

// Legacy mode refuses every interface command: the query fails and sets cur to
// PHI_INTERFACE_UNKNOWN, the permanent setting fails, and the VID/PID query fails too.
TEST_F(UnprivilegedTest, LegacyModeSendsNoInterfaceCommands) {
    addToken(legacyKind(olderModel(21)));
    start();
    ASSERT_EQ(list().result, PHI_OK);
    std::uint8_t cur = 0;
    std::uint8_t def = 0;
    EXPECT_EQ(Phi_GetInterfaceType('E', &cur, &def), PHI_INTERFACE_QUERY_FAILED);
    EXPECT_EQ(cur, PHI_INTERFACE_UNKNOWN);
    EXPECT_EQ(Phi_SetInterfaceTypePermanent('E', 1), PHI_SET_INTERFACE_FAILED);
    PhiVidPid ids{};
    EXPECT_EQ(Phi_GetDeviceVIDPID('E', &ids, sizeof ids), PHI_INTERFACE_QUERY_FAILED);
}

}  // namespace
}  // namespace vivev::phi::testing
