// Reading, setting and switching the token's smart-card interface.
#include <gtest/gtest.h>

#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi_fixture.h"

namespace vivev::phi::testing {
namespace {

// Returns a copy of the model with one patch appended, made of an answer kind, an offset and
// bytes.
vsim::TokenModel patched(vsim::TokenModel m, vsim::AnswerKind kind, std::uint16_t at,
                         std::vector<std::uint8_t> bytes) {
    m.patches.push_back({kind, at, std::move(bytes)});
    return m;
}

struct QueryCase {
    const char* name;
    vsim::TokenModel model;
    std::int32_t result;
    std::uint8_t current;
    std::uint8_t defaultInterface;
};

// A model whose default interface is CCID. The token comes up on that interface, so current and
// default both read as CCID.
vsim::TokenModel ccidDefault() {
    vsim::TokenModel m;
    m.defaultInterface = vsim::UsbInterface::Ccid;
    return m;
}

class InterfaceQuery : public PhiTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(InterfaceQuery, CurrentAndDefault) {
    addToken(GetParam().model);
    start();
    // Preset to 7, a value no case expects, so each check proves the call wrote the output.
    std::uint8_t current = 7;
    std::uint8_t def = 7;
    EXPECT_EQ(Phi_GetInterfaceType('F', &current, &def), GetParam().result);
    EXPECT_EQ(current, GetParam().current);
    EXPECT_EQ(def, GetParam().defaultInterface);
}

// Interface codes are 0 for HID and 1 for CCID. An unknown letter at offset 2 makes current 255
// but still returns PHI_OK with default 0. A zero first byte marks the answer invalid, which gives
// PHI_INTERFACE_QUERY_FAILED with both outputs 255.
INSTANTIATE_TEST_SUITE_P(
    Answers, InterfaceQuery,
    ::testing::Values(
        QueryCase{"HidDefaultHid", {}, PHI_OK, 0, 0},
        QueryCase{"ComesUpOnCcidDefault", ccidDefault(), PHI_OK, 1, 1},
        QueryCase{"UnknownLetter", patched({}, vsim::AnswerKind::InterfaceQuery, 2, {'X'}), PHI_OK, 255, 0},
        QueryCase{"CcidLetter", patched({}, vsim::AnswerKind::InterfaceQuery, 2, {'C'}), PHI_OK, 1, 0},
        QueryCase{"AnswerNotValid", patched({}, vsim::AnswerKind::InterfaceQuery, 0, {0x00}),
                  PHI_INTERFACE_QUERY_FAILED, 255, 255}),
    [](const auto& param) { return std::string(param.param.name); });

// Null outputs and a bad letter are parameter errors. A fault on the query command and an absent
// drive both give PHI_INTERFACE_QUERY_FAILED.
TEST_F(PhiTest, InterfaceQueryArgumentsAndTransportFailure) {
    auto& token = addToken();
    start();
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    EXPECT_EQ(Phi_GetInterfaceType('F', nullptr, &b), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_GetInterfaceType('F', &a, nullptr), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_GetInterfaceType('@', &a, &b), PHI_BAD_PARAMETER);
    // The refused call still wrote 255 into current, which was 0 before.
    EXPECT_EQ(a, 255);
    vsim::Fault f;
    f.cdbPrefix = {0x06, 0x36, 0x4E};
    token.injectFault(f);
    EXPECT_EQ(Phi_GetInterfaceType('F', &a, &b), PHI_INTERFACE_QUERY_FAILED);
    // A drive that is not there.
    EXPECT_EQ(Phi_GetInterfaceType('Q', &a, &b), PHI_INTERFACE_QUERY_FAILED);
}

struct SetCase {
    const char* name;
    vsim::TokenModel model;
    bool transportFault;
    std::int32_t result;
};

vsim::TokenModel unsupportedSet() {
    vsim::TokenModel m;
    m.permanentSetSupported = false;
    return m;
}

class PermanentSet : public PhiTest, public ::testing::WithParamInterface<SetCase> {};

// On success the token's stored default turns to CCID. Any failure leaves it at HID.
TEST_P(PermanentSet, ResultOfTheSet) {
    auto& token = addToken(GetParam().model);
    start();
    if (GetParam().transportFault) {
        vsim::Fault f;
        f.cdbPrefix = {0x06, 0x36, 0x4A};
        token.injectFault(f);
    }
    EXPECT_EQ(Phi_SetInterfaceTypePermanent('F', PHI_INTERFACE_CCID), GetParam().result);
    // Skipped for patched models, because their answer is corrupted while the token itself may
    // have applied the set.
    if (GetParam().model.patches.empty()) {  // a patched answer says nothing of what the token did
        EXPECT_EQ(token.defaultInterface(),
                  GetParam().result == PHI_OK ? vsim::UsbInterface::Ccid : vsim::UsbInterface::Hid);
    }
}

// A token without permanent-set support gives PHI_NOT_SUPPORTED. Other error answers and transport
// faults both give PHI_SET_INTERFACE_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Answers, PermanentSet,
    ::testing::Values(SetCase{"Accepted", {}, false, PHI_OK},
                      SetCase{"NotSupported", unsupportedSet(), false, PHI_NOT_SUPPORTED},
                      SetCase{"OtherError", patched({}, vsim::AnswerKind::PermanentSet, 0, {1, 0x01}), false,
                              PHI_SET_INTERFACE_FAILED},
                      SetCase{"TransportFailure", {}, true, PHI_SET_INTERFACE_FAILED}),
    [](const auto& param) { return std::string(param.param.name); });

// Interface value 2 and a digit letter are refused. Lower-case 'f' works like 'F', and the new HID
// default is then reported by Phi_GetInterfaceType.
TEST_F(PhiTest, PermanentSetBackToHidAndArguments) {
    auto& token = addToken(ccidDefault());
    start();
    EXPECT_EQ(Phi_SetInterfaceTypePermanent('F', 2), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_SetInterfaceTypePermanent('9', 0), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_SetInterfaceTypePermanent('f', PHI_INTERFACE_HID), PHI_OK);
    EXPECT_EQ(token.defaultInterface(), vsim::UsbInterface::Hid);
    std::uint8_t cur = 0;
    std::uint8_t def = 9;
    ASSERT_EQ(Phi_GetInterfaceType('F', &cur, &def), PHI_OK);
    EXPECT_EQ(def, PHI_INTERFACE_HID);
}

class SwitchTest : public PhiTest {};

TEST_F(SwitchTest, AlreadyActiveSendsNoSequence) {
    auto& token = addToken();
    start();
    const auto generation = token.generation();
    std::uint8_t already = 9;
    EXPECT_EQ(Phi_SwitchInterface('F', PHI_INTERFACE_HID, &already), PHI_OK);
    // Asking for the interface already in use sets already to 1 and sends no sequence, so the
    // generation stays the same.
    EXPECT_EQ(already, 1);
    EXPECT_EQ(token.generation(), generation);
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Hid);
}

// The switch re-enumerates the token, which then presents the other interface's ids.
TEST_F(SwitchTest, SwitchReEnumeratesWithTheOtherIds) {
    vsim::TokenModel m;
    m.vendorId1 = 0x2F1B;
    m.productId1 = 0x0202;
    auto& token = addToken(m);
    start();
    const auto generation = token.generation();
    std::uint8_t already = 9;
    ASSERT_EQ(Phi_SwitchInterface('E', PHI_INTERFACE_CCID, &already), PHI_OK);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Ccid);
    EXPECT_NE(token.generation(), generation);
    EXPECT_EQ(token.vendorId(), 0x2F1B);

    std::uint8_t cur = 9;
    std::uint8_t def = 9;
    ASSERT_EQ(Phi_GetInterfaceType('F', &cur, &def), PHI_OK);
    EXPECT_EQ(cur, PHI_INTERFACE_CCID);
    PhiVidPid ids{};
    ASSERT_EQ(Phi_GetDeviceVIDPID('F', &ids, sizeof ids), PHI_OK);
    EXPECT_EQ(+ids.currentVendorId, 0x2F1B);
    EXPECT_EQ(+ids.currentProductId, 0x0202);

    // The drives stay where they were, so the same letters switch it back.
    ASSERT_EQ(Phi_SwitchInterface('F', PHI_INTERFACE_HID, &already), PHI_OK);
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Hid);
    auto l = list();
    ASSERT_EQ(l.result, PHI_OK);
    // After switching back, the first entry still holds both letters in the order F then E.
    EXPECT_EQ(lettersOf(l.entries[0]), "FE");
}

TEST_F(SwitchTest, TokenBehindAnExternalHub) {
    psim::TokenOptions opts;
    opts.behindExternalHub = true;
    auto& token = addToken({}, opts);
    start();
    std::uint8_t already = 9;
    ASSERT_EQ(Phi_SwitchInterface('F', PHI_INTERFACE_CCID, &already), PHI_OK);
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Ccid);
}

// Each token is tracked by its own port. Switching through 'H' moves only the second token, and
// the first stays on HID.
TEST_F(SwitchTest, SecondTokenIsFoundByItsOwnPort) {
    vsim::TokenModel a;
    a.serial = "TVA000000001";
    vsim::TokenModel b;
    b.serial = "TVB000000002";
    auto& ta = addToken(a);
    auto& tb = addToken(b);
    start();
    std::uint8_t already = 9;
    ASSERT_EQ(Phi_SwitchInterface('H', PHI_INTERFACE_CCID, &already), PHI_OK);
    EXPECT_EQ(ta.currentInterface(), vsim::UsbInterface::Hid);
    EXPECT_EQ(tb.currentInterface(), vsim::UsbInterface::Ccid);
}

// Network, system-disk, plain-CD and absent letters all give PHI_SWITCH_FAILED.
TEST_F(SwitchTest, DrivesThatAreNotTokensFail) {
    psim::MachineConfig cfg;
    cfg.networkLetter = 'Z';
    cfg.plainCdLetter = 'D';
    machine(cfg);
    addToken();
    start();
    std::uint8_t already = 9;
    EXPECT_EQ(Phi_SwitchInterface('Z', PHI_INTERFACE_CCID, &already), PHI_SWITCH_FAILED);  // network
    EXPECT_EQ(Phi_SwitchInterface('C', PHI_INTERFACE_CCID, &already), PHI_SWITCH_FAILED);  // system disk
    EXPECT_EQ(Phi_SwitchInterface('D', PHI_INTERFACE_CCID, &already), PHI_SWITCH_FAILED);  // plain CD
    EXPECT_EQ(Phi_SwitchInterface('Q', PHI_INTERFACE_CCID, &already), PHI_SWITCH_FAILED);  // absent
    // These failures write 0 into already, unlike the argument errors below, which leave it at 9.
    EXPECT_EQ(already, 0);
}

// Interface 2, a null already pointer and letter 0 are refused before already is written.
TEST_F(SwitchTest, Arguments) {
    addToken();
    start();
    std::uint8_t already = 9;
    EXPECT_EQ(Phi_SwitchInterface('F', 2, &already), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_SwitchInterface('F', 0, nullptr), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_SwitchInterface(0, 0, &already), PHI_BAD_PARAMETER);
    EXPECT_EQ(already, 9);
}

// A token unplugged before the switch sequence makes the switch fail rather than hang.
TEST_F(SwitchTest, UnpluggedDuringTheSequenceFails) {
    auto& token = addToken();
    start();
    token.unplug();
    std::uint8_t already = 9;
    EXPECT_EQ(Phi_SwitchInterface('F', PHI_INTERFACE_CCID, &already), PHI_SWITCH_FAILED);
}

}  // namespace
}  // namespace vivev::phi::testing
