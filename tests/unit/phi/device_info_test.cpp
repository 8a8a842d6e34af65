// Device information and USB ids of a token, on both families, with the failures of each read.
#include <gtest/gtest.h>

#include <cstring>

#include "phi/device_info.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi_fixture.h"

namespace vivev::phi::testing {
namespace {

// Walks the token's units in order and returns the sector count of the nth unit of the given kind,
// or 0 if there is none. nth counts down only on matching kinds, so nth 1 skips the first Disk
// unit and returns the second.
std::uint32_t unitSectors(const vsim::VirtualToken& t, vsim::UnitKind kind, int nth = 0) {
    for (const auto& u : t.units()) {
        if (u.kind == kind && nth-- == 0) {
            return static_cast<std::uint32_t>(u.sectors);
        }
    }
    return 0;
}

// Zeroes the whole struct so that no earlier contents leak into the checks. Then it sets size to
// the one value Phi_GetDeviceInfo accepts.
PhiDeviceInfo freshInfo() {
    PhiDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = PHI_DEVICE_INFO_SIZE;
    return info;
}

class DeviceInfoTest : public PhiTest {};

// New-family record: the ids come out as four upper-case hex digits. Firmware {1, 2, 10} becomes
// "01.02.0A", two hex digits per part. The identity text is space-padded to 16 bytes, and
// deviceType repeats the model number 21.
TEST_F(DeviceInfoTest, NewFamilyRecord) {
    vsim::TokenModel m = newModel(21);
    m.firmware = {1, 2, 10};
    auto& token = addToken(m);
    start();
    PhiDeviceInfo info = freshInfo();
    // The preset survives the call, which shows the call leaves the field untouched rather than
    // writing 0.
    info.mainDiskSize = 0xDEADBEEF;  // the layout has no main disk: left as the caller put it
    ASSERT_EQ(Phi_GetDeviceInfo('F', &info), PHI_OK);
    EXPECT_STREQ(info.vendorIdText, "2F1A");
    EXPECT_STREQ(info.productIdText, "0101");
    EXPECT_EQ(std::string(info.serialText), "TV0000000001");
    EXPECT_EQ(std::string(info.manufacturerText, 7), "Tessora");
    EXPECT_EQ(std::string(info.secondString, 5), "Vivev");
    EXPECT_EQ(std::string(info.identityText, 16), "Vivev Flash     ");
    EXPECT_EQ(std::string(info.firmwareText, 8), "01.02.0A");
    EXPECT_EQ(+info.spare3, 0);
    EXPECT_EQ(+info.deviceType, 21u);
    EXPECT_EQ(+info.chipId, 0x2250u);
    EXPECT_EQ(+info.cdSize, unitSectors(token, vsim::UnitKind::CdRom));
    EXPECT_EQ(+info.otherDiskSize, unitSectors(token, vsim::UnitKind::Disk));
    EXPECT_EQ(+info.mainDiskSize, 0xDEADBEEFu);
    EXPECT_EQ(+info.page8Value, 0x0100u);
    EXPECT_EQ(+info.reservedSize, 0u);
    EXPECT_EQ(+info.protectionSet, 0);
    EXPECT_EQ(+info.cdWriteProtected, 0);
    // The read also fills the shared identity cache and records the family in apiState().
    const auto& cache = apiState().device.identity;
    EXPECT_STREQ(cache.cachedText8.data(), "20120528");
    EXPECT_STREQ(cache.cachedText4.data(), "0001");
    EXPECT_TRUE(apiState().device.newFamily);
}

// Protection settings, page 12 value, reserved sectors and CD write protection are copied from the
// model. In this layout the first Disk unit is reported as otherDiskSize and the second as
// mainDiskSize.
TEST_F(DeviceInfoTest, ProtectionOfTheOtherDiskAndTheWholeDevice) {
    vsim::TokenModel m = newModel(27);
    m.otherDiskProtection = {true, true, 1000};
    m.deviceProtection = {true, false, 2048};
    m.reservedSectors = 4096;
    m.page12Value = 0x12345678;
    m.cdWriteProtected = true;
    auto& token = addToken(m);
    start();
    PhiDeviceInfo info = freshInfo();
    ASSERT_EQ(Phi_GetDeviceInfo('E', &info), PHI_OK);
    EXPECT_EQ(+info.protectionSet, 1);
    EXPECT_EQ(+info.protectionActive, 1);
    EXPECT_EQ(+info.protectedSize, 1000u);
    EXPECT_EQ(+info.page12Value, 0x12345678u);
    EXPECT_EQ(+info.reservedSize, 4096u);
    EXPECT_EQ(+info.deviceProtectionSet, 1);
    EXPECT_EQ(+info.deviceProtectionActive, 0);
    EXPECT_EQ(+info.deviceProtectedSize, 2048u);
    EXPECT_EQ(+info.devicePage12Value, 0x12345678u);
    EXPECT_EQ(+info.cdWriteProtected, 1);
    EXPECT_EQ(+info.otherDiskSize, unitSectors(token, vsim::UnitKind::Disk, 0));
    EXPECT_EQ(+info.mainDiskSize, unitSectors(token, vsim::UnitKind::Disk, 1));
}

// Model 30 has no other disk. The 0xFF presets come back as 0, so the call clears these fields
// rather than skipping them.
TEST_F(DeviceInfoTest, NoOtherDiskMeansNoProtection) {
    addToken(newModel(30));
    start();
    PhiDeviceInfo info = freshInfo();
    info.protectionSet = 0xFF;
    info.protectionActive = 0xFF;
    info.protectedSize = 0xFFFFFFFF;
    info.page12Value = 0xFFFFFFFF;
    ASSERT_EQ(Phi_GetDeviceInfo('E', &info), PHI_OK);
    EXPECT_EQ(+info.protectionSet, 0);
    EXPECT_EQ(+info.protectionActive, 0);
    EXPECT_EQ(+info.protectedSize, 0u);
    EXPECT_EQ(+info.page12Value, 0u);
}

struct OlderCase {
    const char* name;
    vsim::RdCapacityForm form;
    std::uint8_t planes;
    std::uint8_t state;
    std::uint8_t protectionSet;
    std::uint8_t protectionActive;
};

class OlderFamily : public PhiTest, public ::testing::WithParamInterface<OlderCase> {};

// Older family: sizes come from the RD page in whichever capacity form the model uses. page8Value
// is written as 0 over the preset 77, and the chip id differs from the new family's.
TEST_P(OlderFamily, SizesFromTheRdPageAndSecurityState) {
    const auto& c = GetParam();
    vsim::TokenModel m = olderModel(21);
    m.rdForm = c.form;
    m.planes = c.planes;
    m.controllerState = c.state;
    auto& token = addToken(m);
    start();
    PhiDeviceInfo info = freshInfo();
    info.page8Value = 77;
    ASSERT_EQ(Phi_GetDeviceInfo('E', &info), PHI_OK);
    EXPECT_FALSE(apiState().device.newFamily);
    EXPECT_EQ(+info.cdSize, unitSectors(token, vsim::UnitKind::CdRom));
    EXPECT_EQ(+info.otherDiskSize, unitSectors(token, vsim::UnitKind::Disk));
    EXPECT_EQ(+info.page8Value, 0u);
    EXPECT_EQ(+info.protectionSet, c.protectionSet);
    EXPECT_EQ(+info.protectionActive, c.protectionActive);
    EXPECT_EQ(+info.chipId, 0x2232u);
}

// Controller state 0xA0 gives no protection, 0xA1 gives protection set but inactive, and 0xA2
// gives it set and active. The four forms all yield the unit sizes the token reports.
INSTANTIATE_TEST_SUITE_P(
    Forms, OlderFamily,
    ::testing::Values(OlderCase{"Product", vsim::RdCapacityForm::Product, 1, 0xA0, 0, 0},
                      OlderCase{"Geometry", vsim::RdCapacityForm::Geometry, 1, 0xA1, 1, 0},
                      OlderCase{"OnePlane", vsim::RdCapacityForm::Planes, 1, 0xA2, 1, 1},
                      OlderCase{"TwoPlanes", vsim::RdCapacityForm::Planes, 2, 0xA0, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// On the older family, the reserved area comes from the model and mainDiskSize is the token's
// single Disk unit.
TEST_F(DeviceInfoTest, OlderFamilyReservedAreaAndMainDisk) {
    vsim::TokenModel m = olderModel(3);
    m.reservedSectors = 8192;
    auto& token = addToken(m);
    start();
    PhiDeviceInfo info = freshInfo();
    ASSERT_EQ(Phi_GetDeviceInfo('E', &info), PHI_OK);
    EXPECT_EQ(+info.reservedSize, 8192u);
    EXPECT_EQ(+info.mainDiskSize, unitSectors(token, vsim::UnitKind::Disk));
    EXPECT_EQ(+info.deviceType, 3u);
}

// One failing read and the result code it must produce. faultPrefix selects commands by the start
// of their CDB, and skip is handed to the fault as given.
struct FailureCase {
    const char* name;
    vsim::TokenModel model;
    std::vector<std::uint8_t> faultPrefix;  // empty: no fault
    std::uint32_t skip;
    std::int32_t expected;
};

// Returns a copy of the model with one more patch of the given answer kind, offset and bytes.
// Several tests use a patch to corrupt a single answer.
vsim::TokenModel patched(vsim::TokenModel m, vsim::AnswerKind kind, std::uint16_t at,
                         std::vector<std::uint8_t> bytes) {
    m.patches.push_back({kind, at, std::move(bytes)});
    return m;
}

class DeviceInfoFailure : public PhiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceInfoFailure, ResultCodeOfTheFailingRead) {
    const auto& c = GetParam();
    auto& token = addToken(c.model);
    start();
    // The fault is injected only after start(), so it affects only the commands sent from this
    // point on.
    if (!c.faultPrefix.empty()) {
        vsim::Fault f;
        f.cdbPrefix = c.faultPrefix;
        f.skip = c.skip;
        token.injectFault(f);
    }
    PhiDeviceInfo info = freshInfo();
    EXPECT_EQ(Phi_GetDeviceInfo('E', &info), c.expected);
}

// CDB prefixes of three reads that share their first two bytes. kPlainRead has zeros where the
// other two carry a page name.
const std::vector<std::uint8_t> kPlainRead{0x06, 0x05, 0, 0, 0, 0};
const std::vector<std::uint8_t> kInfoRead{0x06, 0x05, 'I', 'N', 'F', 'O'};
const std::vector<std::uint8_t> kRdRead{0x06, 0x05, 'R', 'D', 0, 0};

// The patched cases corrupt one byte of an otherwise valid answer. Examples are a partition count
// of 2 in model 27's table, and an entry kind of 2 or 3 in the wrong slot, which give
// PHI_DEVICE_ERROR. Model 40 is an unknown device type. The older-family cases fail on the RD page
// read, on its first byte, or on the 0x0D security-state command.
INSTANTIATE_TEST_SUITE_P(
    Reads, DeviceInfoFailure,
    ::testing::Values(
        // The family read fails quietly; the identity read after it is the one that counts.
        FailureCase{"IdentityRead", newModel(21), kPlainRead, 1, PHI_IDENTITY_FAILED},
        // A failed family read counts as the older family, whose road this token also answers.
        FailureCase{"FamilyReadOnly", newModel(21), kPlainRead, 0, PHI_OK},
        FailureCase{"InfoPage", newModel(21), kInfoRead, 0, PHI_INFO_FAILED},
        FailureCase{"PartitionTable", newModel(21), {0xFF, 0x21}, 0, PHI_CAPACITY_FAILED},
        FailureCase{"Attributes", newModel(21), {0xFF, 0xA0}, 0, PHI_CAPACITY_FAILED},
        FailureCase{"Page8", newModel(21), {0xFF, 0x00, 0x00, 0x08, 0x00, 0x00}, 0, PHI_CAPACITY_FAILED},
        FailureCase{"TablePartitionCount",
                    patched(newModel(27), vsim::AnswerKind::PartitionTable, 0, {2}),
                    {},
                    0,
                    PHI_DEVICE_ERROR},
        FailureCase{"CdEntryOfDiskKind",
                    patched(newModel(21), vsim::AnswerKind::PartitionTable, 9, {2}),
                    {},
                    0,
                    PHI_DEVICE_ERROR},
        FailureCase{"DiskEntryOfCdKind",
                    patched(newModel(21), vsim::AnswerKind::PartitionTable, 1, {3}),
                    {},
                    0,
                    PHI_DEVICE_ERROR},
        FailureCase{"Page8NamesAnotherPage",
                    patched(newModel(21), vsim::AnswerKind::VendorPage8, 0, {9}),
                    {},
                    0,
                    PHI_CAPACITY_FAILED},
        FailureCase{"UnknownType", newModel(40), {}, 0, PHI_DEVICE_ERROR},
        FailureCase{"OlderRdPage", olderModel(21), kRdRead, 0, PHI_CAPACITY_FAILED},
        FailureCase{"OlderRdMark",
                    patched(olderModel(21), vsim::AnswerKind::Rd, 0, {0x5A}),
                    {},
                    0,
                    PHI_CAPACITY_FAILED},
        FailureCase{"OlderSecurityState", olderModel(21), {0x0D}, 0, PHI_INFO_FAILED}),
    [](const auto& param) { return std::string(param.param.name); });

// All three bad arguments are refused with no command reaching the token, as the unchanged command
// count shows.
TEST_F(DeviceInfoTest, ArgumentsAreCheckedBeforeAnyDeviceAccess) {
    auto& token = addToken();
    start();
    const auto before = token.commandCount();
    PhiDeviceInfo info = freshInfo();
    // 267 is a size other than PHI_DEVICE_INFO_SIZE. The size is restored before the letter check,
    // so '1' is the only fault in that call.
    info.size = 267;
    EXPECT_EQ(Phi_GetDeviceInfo('F', &info), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_GetDeviceInfo('F', nullptr), PHI_BAD_PARAMETER);
    info.size = PHI_DEVICE_INFO_SIZE;
    EXPECT_EQ(Phi_GetDeviceInfo('1', &info), PHI_BAD_PARAMETER);
    EXPECT_EQ(token.commandCount(), before);
}

// Calls readIdentity directly on the targeted drive. Targeting the absent drive 'Q' makes it
// return -1.
TEST_F(DeviceInfoTest, ReadIdentityFillsTheCache) {
    vsim::TokenModel m;
    m.serial = "AB12";
    m.manufacturer = "A Much Longer Maker Name Than Fits";
    addToken(m);
    start();
    targetDrive('F');
    ASSERT_EQ(readIdentity(), 0);
    const auto& c = apiState().device.identity;
    EXPECT_STREQ(c.serialText.data(), "AB12");
    // The manufacturer is cut to 24 characters with a terminator at index 24, so a longer name
    // cannot overrun the cache field.
    EXPECT_EQ(std::string(c.manufacturerText.data()).size(), 24u);
    EXPECT_EQ(c.manufacturerText[24], 0);
    targetDrive('Q');
    EXPECT_EQ(readIdentity(), -1);
}

class VidPidTest : public PhiTest {};

// Reports the id pairs of both interfaces. The current pair equals interface 0's, since the token
// is on its default HID interface.
TEST_F(VidPidTest, PairsOfBothInterfacesAndTheCurrentOne) {
    vsim::TokenModel m;
    m.vendorId1 = 0x2F1B;
    m.productId1 = 0x0202;
    addToken(m);
    start();
    PhiVidPid ids{};
    ASSERT_EQ(Phi_GetDeviceVIDPID('F', &ids, sizeof ids), PHI_OK);
    EXPECT_EQ(+ids.interface0VendorId, 0x2F1A);
    EXPECT_EQ(+ids.interface0ProductId, 0x0101);
    EXPECT_EQ(+ids.interface1VendorId, 0x2F1B);
    EXPECT_EQ(+ids.interface1ProductId, 0x0202);
    EXPECT_EQ(+ids.currentVendorId, 0x2F1A);
    EXPECT_EQ(+ids.currentProductId, 0x0101);
}

TEST_F(VidPidTest, FailuresAndArguments) {
    addToken(patched({}, vsim::AnswerKind::InterfaceQuery, 2, {'X'}));
    start();
    PhiVidPid ids{};
    // 11 is refused, while 12 passes the size check and reaches the device.
    EXPECT_EQ(Phi_GetDeviceVIDPID('F', &ids, 11), PHI_BAD_PARAMETER);
    EXPECT_EQ(Phi_GetDeviceVIDPID('F', nullptr, 12), PHI_BAD_PARAMETER);
    std::memset(&ids, 0xFF, sizeof ids);
    EXPECT_EQ(Phi_GetDeviceVIDPID('*', &ids, 12), PHI_BAD_PARAMETER);
    // The struct is zeroed before the letter is checked, so even a refused call overwrites the
    // 0xFF fill.
    EXPECT_EQ(+ids.interface0VendorId, 0);  // cleared before the letter check
    // The same 'X' patch that Phi_GetInterfaceType reports as current 255 with PHI_OK makes this
    // call fail.
    EXPECT_EQ(Phi_GetDeviceVIDPID('F', &ids, 12), PHI_INTERFACE_QUERY_FAILED);
}

}  // namespace
}  // namespace vivev::phi::testing
