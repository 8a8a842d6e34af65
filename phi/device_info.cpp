// Device information: identity strings, firmware, sizes and protection of a token, and its USB ids.
#include "phi/device_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "phi/bytes.h"
#include "phi/commands.h"
#include "phi/discovery.h"
#include "phi/guard.h"
#include "phi/interface_control.h"
#include "phi/layout.h"
#include "phi/phi_api.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/transport.h"

namespace vivev::phi {
namespace {

constexpr std::uint8_t kKindCdRom = 3;
constexpr std::uint8_t kKindDisk = 2;
// A partition entry is 8 bytes: kind at 0, 16-bit flags at 2 and 32-bit size at 4, little-endian.
// Entries start after the unit count held in table byte 0.
constexpr std::size_t kEntrySize = 8;
constexpr std::uint16_t kWriteProtectedFlag = 0x0008;
constexpr std::uint8_t kRdMark = 0xA5;
constexpr std::uint8_t kSecurityProtected = 0xA1;
constexpr std::uint8_t kSecurityActive = 0xA2;
constexpr std::uint16_t kPage8 = 8;
constexpr std::uint16_t kPage12 = 12;
// In the older family, the CD-ROM of this device type takes half of the unit size.
constexpr int kHalvedCdType = 14;

// Zero-fills the field and copies at most N - 1 bytes, so the text always ends in a terminator;
// for example N = 9 with n = 16 copies 8 bytes.
template <std::size_t N>
void copyText(std::array<char, N>& field, const std::uint8_t* from, std::size_t n) {
    field.fill(0);
    std::copy_n(from, std::min(n, N - 1), field.begin());
}

// Characters of a length-prefixed text in the plain block: min((length - 2) / 2, 24), never negative.
std::size_t textLength(std::uint8_t lengthByte) {
    // For example, length byte 10 gives 4 characters; byte 0 gives -1, which the clamp raises to
    // 0; byte 100 gives 49, which the clamp cuts to 24.
    const int n = (static_cast<int>(lengthByte) - 2) / 2;
    return static_cast<std::size_t>(std::clamp(n, 0, 24));
}

struct PartitionEntry {
    std::uint8_t kind = 0;
    std::uint16_t flags = 0;
    std::uint32_t size = 0;
};

PartitionEntry entryAt(const std::array<std::uint8_t, commands::kPartitionTableLength>& table, int index) {
    // Index 0 starts at byte 1; index 2 starts at 1 + 16 = 17, so its size word is bytes 21..24.
    const std::size_t at = 1 + kEntrySize * static_cast<std::size_t>(index);
    return PartitionEntry{table[at], bytes::le16(table, at + 2), bytes::le32(table, at + 4)};
}

struct AttributeRecord {
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
};

bool readAttributes(std::uint8_t index, AttributeRecord& out) {
    std::array<std::uint8_t, commands::kAttributeLength> a{};
    // Any nonzero transport result counts as failure and leaves out untouched.
    if (sendCommand(commands::partitionAttributeRead(index), a) != 0) {
        return false;
    }
    // Bytes 0..3 of the answer are not used; the three words follow, little-endian.
    out = AttributeRecord{bytes::le32(a, 4), bytes::le32(a, 8), bytes::le32(a, 12)};
    return true;
}

// Vendor page value: page 12 is a 32-bit word at 6..9, page 8 a 16-bit word at 6..7. The page's
// byte 0 names the page; anything else is a failure.
bool readPageValue(std::uint16_t page, std::uint32_t& value) {
    std::array<std::uint8_t, commands::kVendorPageLength> p{};
    // Byte 0 must equal the requested page, so an answer for another page counts as a failure.
    if (sendCommand(commands::vendorPageRead(page, commands::kVendorPageLength), p) != 0 || p[0] != page) {
        return false;
    }
    // Every page other than 12 is read in the 16-bit form.
    value = page == kPage12 ? bytes::le32(p, 6) : bytes::le16(p, 6);
    return true;
}

// A failed page-12 read is reported as 0 rather than as an error.
std::uint32_t page12OrZero() {
    std::uint32_t v = 0;
    return readPageValue(kPage12, v) ? v : 0;
}

// The reserved size is the big-endian word at bytes 16..19 of the capacity page. A failed read
// gives 0, and then newFamilyInfo does not read the whole-device attributes.
std::uint32_t reservedAreaNew() {
    std::array<std::uint8_t, commands::kCapacityPageLength> c{};
    return sendCommand(commands::capacityPageRead(), c) == 0 ? bytes::be32(c, 16) : 0;
}

// Checks that the table's unit count and the kind of each role named by the layout match. A
// mismatch returns a device error and a failed read a capacity failure. A role with a negative
// index is skipped, so its size field keeps whatever the caller left in it.
std::int32_t newFamilyInfo(const PartitionLayout& layout, PhiDeviceInfo& info) {
    std::array<std::uint8_t, commands::kPartitionTableLength> table{};
    if (sendCommand(commands::partitionTableRead(), table) != 0) {
        return PHI_CAPACITY_FAILED;
    }
    // table[0] holds the number of units, which must equal the count the layout for this device
    // type expects.
    if (table[0] != layout.units) {
        return PHI_DEVICE_ERROR;
    }
    if (layout.cdRom >= 0) {
        const auto e = entryAt(table, layout.cdRom);
        if (e.kind != kKindCdRom) {
            return PHI_DEVICE_ERROR;
        }
        info.cdSize = e.size;
        info.cdWriteProtected = (e.flags & kWriteProtectedFlag) != 0 ? 1 : 0;
    } else {
        info.cdWriteProtected = 0;
    }
    if (layout.otherDisk >= 0) {
        const auto e = entryAt(table, layout.otherDisk);
        if (e.kind != kKindDisk) {
            return PHI_DEVICE_ERROR;
        }
        info.otherDiskSize = e.size;
    }
    if (layout.mainDisk >= 0) {
        const auto e = entryAt(table, layout.mainDisk);
        if (e.kind != kKindDisk) {
            return PHI_DEVICE_ERROR;
        }
        info.mainDiskSize = e.size;
    }

    // The other disk's attributes give its protection: word1 nonzero means set, word2 nonzero
    // means active, and word3 is the protected size.
    if (layout.otherDisk >= 0) {
        AttributeRecord a;
        if (!readAttributes(static_cast<std::uint8_t>(layout.otherDisk), a)) {
            return PHI_CAPACITY_FAILED;
        }
        info.protectionSet = a.word1 != 0 ? 1 : 0;
        if (info.protectionSet != 0) {
            info.protectedSize = a.word3;
            info.page12Value = page12OrZero();
            info.protectionActive = a.word2 != 0 ? 1 : 0;
        } else {
            info.protectedSize = 0;
            info.page12Value = 0;
            info.protectionActive = 0;
        }
    } else {
        // No other disk, so nothing is protected; the caller's values must not pass for flags.
        info.protectionSet = 0;
        info.protectionActive = 0;
        info.protectedSize = 0;
        info.page12Value = 0;
    }

    // Page 8 must be read successfully, unlike page 12, which falls back to 0.
    std::uint32_t page8 = 0;
    if (!readPageValue(kPage8, page8)) {
        return PHI_CAPACITY_FAILED;
    }
    info.page8Value = page8;
    info.reservedSize = reservedAreaNew();

    // Whole-device protection is read only when a reserved area exists. When it is not read, or
    // its set flag is 0, the three device fields below are zeroed.
    if (info.reservedSize != 0) {
        AttributeRecord a;
        if (!readAttributes(commands::kWholeDevice, a)) {
            return PHI_CAPACITY_FAILED;
        }
        info.deviceProtectionSet = a.word1 != 0 ? 1 : 0;
        if (info.deviceProtectionSet != 0) {
            info.deviceProtectedSize = a.word3;
            info.devicePage12Value = page12OrZero();
            info.deviceProtectionActive = a.word2 != 0 ? 1 : 0;
            return PHI_OK;
        }
    }
    info.deviceProtectionActive = 0;
    info.devicePage12Value = 0;
    info.deviceProtectedSize = 0;
    return PHI_OK;
}

// Total flash capacity of an older-family token from its "RD" page; nothing when a read fails.
std::optional<std::uint32_t> olderTotal() {
    // The RD page must be read and must start with kRdMark; otherwise no total is known.
    InfoBuffer r;
    if (readInformation(currentTarget(), kRdPage, r) != 0 || r[0] != kRdMark) {
        return std::nullopt;
    }
    const auto u16 = [&r](std::size_t at) { return static_cast<std::uint32_t>(bytes::le16(r, at)); };
    // Bytes 18 and 13 choose among the formulas. For example, with r[18] != 2, r[1] = 2, u16(2) =
    // 1024 and u16(4) = 4096, the total is 2 * 1024 * 4096 = 8388608.
    if (r[18] != 2) {
        return r[1] * u16(2) * u16(4);
    }
    if (r[13] != 0xAD && r[13] != 0xDD) {
        return u16(4) * u16(21) * r[35];
    }
    // Only this last case needs the plain block, to see whether the chip has more than one plane.
    InfoBuffer p;
    if (readInformation(currentTarget(), kPlainBlock, p) != 0) {
        return std::nullopt;
    }
    if (p[plain::kPlanes] > 1) {
        return (u16(25) + u16(29)) * u16(4);
    }
    return u16(4) * u16(25);
}

// Sizes never go below zero: a device whose partitions add up to more than its total reports 0.
std::uint32_t remainder(std::uint32_t total, std::uint32_t used) {
    return total > used ? total - used : 0;
}

// Fills the older-family record. Sizes come from the RD total, the reserved area marked on the
// INFO page and the unit size in the plain block, and protection comes from the security-state
// byte. The page values and whole-device protection are zeroed.
std::int32_t olderFamilyInfo(const PartitionLayout& layout, int deviceType, const InfoBuffer& plainBlock,
                             PhiDeviceInfo& info) {
    const auto total = olderTotal();
    if (!total) {
        return PHI_CAPACITY_FAILED;
    }
    InfoBuffer page;
    if (readInformation(currentTarget(), kInfoPage, page) != 0) {
        return PHI_CAPACITY_FAILED;
    }
    // The reserved size is taken only when the INFO page carries 'P','H' at kReservedMark;
    // otherwise it is 0.
    const bool hasReserved = page[info::kReservedMark] == 'P' && page[info::kReservedMark + 1] == 'H';
    info.reservedSize = hasReserved ? bytes::be32(page, info::kReservedSize) : 0;
    info.deviceProtectionActive = 0;
    info.devicePage12Value = 0;
    info.deviceProtectedSize = 0;
    info.cdWriteProtected = 0;

    const std::uint32_t unitSize = bytes::be32(plainBlock, plain::kOlderUnitSize);
    std::uint32_t cd = 0;
    std::uint32_t mainDisk = 0;
    if (layout.cdRom >= 0) {
        // For example, a unit size of 4096 gives a CD-ROM of 2048 for device type 14 and 4096 for
        // any other type.
        cd = deviceType == kHalvedCdType ? unitSize / 2 : unitSize;
        info.cdSize = cd;
    }
    if (layout.mainDisk >= 0) {
        mainDisk = unitSize;
        // For types 3 and 15, a zero unit size means the main disk gets what the reserved area
        // leaves of the total.
        if (mainDisk == 0 && (deviceType == 3 || deviceType == 15)) {
            mainDisk = remainder(*total, info.reservedSize);
        }
        info.mainDiskSize = mainDisk;
    }
    if (layout.otherDisk >= 0) {
        // Roles the layout lacks count as 0 here, not as whatever the caller left in the record.
        info.otherDiskSize = remainder(*total, cd + info.reservedSize + mainDisk);
    }
    info.protectedSize = 0;
    info.page12Value = 0;
    info.protectionActive = 0;
    info.protectionSet = 0;
    info.page8Value = 0;

    // The protection fields are zeroed before this read, so when it fails they stay 0 while the
    // sizes are already filled in.
    std::array<std::uint8_t, commands::kSecurityStateLength> state{};
    if (sendCommand(commands::securityStateRead(), state) != 0) {
        return PHI_INFO_FAILED;
    }
    // kSecurityProtected sets only the set flag; kSecurityActive sets both flags.
    if (state[0] == kSecurityProtected || state[0] == kSecurityActive) {
        info.protectionSet = 1;
    }
    if (state[0] == kSecurityActive) {
        info.protectionActive = 1;
    }
    return PHI_OK;
}

void fillIdentityFields(const IdentityCache& c, PhiDeviceInfo& info) {
    info.chipId = static_cast<std::uint32_t>(c.chipId);
    // Only the serial's characters up to its terminator are copied, without a terminator; each
    // other field copies the full size of the record's field.
    const std::size_t serialLength = std::strlen(c.serialText.data());
    std::memcpy(info.serialText, c.serialText.data(), serialLength);
    std::memcpy(info.manufacturerText, c.manufacturerText.data(), sizeof info.manufacturerText);
    std::memcpy(info.secondString, c.secondString.data(), sizeof info.secondString);
    std::memcpy(info.identityText, c.identityText.data(), sizeof info.identityText);
    std::memcpy(info.firmwareText, c.firmwareText.data(), sizeof info.firmwareText);
    std::memcpy(info.vendorIdText, c.vendorIdText.data(), sizeof info.vendorIdText);
    std::memcpy(info.productIdText, c.productIdText.data(), sizeof info.productIdText);
}

// In mode HidLegacy the token is looked up again: its interface must still be there with a letter
// for unit 0.
bool hidLegacyTokenPresent() {
    // An empty interface path means no HID interface is recorded, so the token counts as absent.
    auto& s = apiState();
    if (s.device.interfacePath.empty()) {
        return false;
    }
    LetterMap map;
    const DiscoveryResult found = unprivilegedDiscovery(s.hidFilter, &map);
    // The token counts as present only when discovery finds exactly one device, reports it as the
    // single HID target, and maps unit 0 to an alphabetic letter.
    return found.count == 1 && found.singleHidTarget && isAlphabetic(static_cast<char>(map.letters[0]));
}

// The identity cache is cleared and the target is chosen from the letter before any read. The
// family flag is read before the layout lookup. The identity fields are copied into the record
// only after the family step succeeds, so any error return leaves them unset.
std::int32_t getDeviceInfo(char letter, PhiDeviceInfo* info) {
    auto& s = apiState();
    if (!s.initialised) {
        return PHI_NOT_INITIALISED;
    }
    // The caller must set info->size to PHI_DEVICE_INFO_SIZE; a record of any other size is
    // rejected before any device access.
    if (info == nullptr || info->size != PHI_DEVICE_INFO_SIZE || !isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    if (s.device.accessMode == AccessMode::HidLegacy && !hidLegacyTokenPresent()) {
        return PHI_NO_DEVICE;
    }
    s.device.identity = IdentityCache{};
    applyTargetRule(letter);

    readFamilyFlag();
    const bool newFamily = s.device.newFamily;
    InfoBuffer plainBlock;
    if (readIdentityInto(plainBlock) != 0) {
        return PHI_IDENTITY_FAILED;
    }
    InfoBuffer page;
    if (readInformation(currentTarget(), kInfoPage, page) != 0) {
        return PHI_INFO_FAILED;
    }
    // deviceType is written into the record even when the layout lookup below then fails.
    const int deviceType = page[info::kDeviceType];
    info->deviceType = static_cast<std::uint32_t>(deviceType);
    const auto layout = lookupLayout(deviceType, newFamily);
    if (!layout) {
        return PHI_DEVICE_ERROR;
    }
    // A failure code from the family step is returned as it is, and the record may already hold
    // part of that step's fields.
    const std::int32_t r =
        newFamily ? newFamilyInfo(*layout, *info) : olderFamilyInfo(*layout, deviceType, plainBlock, *info);
    if (r != PHI_OK) {
        return r;
    }
    fillIdentityFields(s.device.identity, *info);
    return PHI_OK;
}

// The record is zeroed once the pointer and size check pass, so a bad letter returns with every id
// at 0.
std::int32_t getVidPid(char letter, PhiVidPid* ids, std::uint32_t idsSize) {
    if (!apiState().initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (ids == nullptr || idsSize != PHI_VIDPID_SIZE) {
        return PHI_BAD_PARAMETER;
    }
    std::memset(ids, 0, sizeof *ids);
    if (!isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    applyTargetRule(letter);
    InfoBuffer page;
    InfoBuffer plainBlock;
    readInformation(currentTarget(), kInfoPage, page);
    readInformation(currentTarget(), kPlainBlock, plainBlock);
    std::uint8_t current = PHI_INTERFACE_UNKNOWN;
    std::uint8_t defaultInterface = PHI_INTERFACE_UNKNOWN;
    // A current-interface value above PHI_INTERFACE_CCID counts as a failed query.
    if (queryInterface(current, defaultInterface) != 0 || current > PHI_INTERFACE_CCID) {
        return PHI_INTERFACE_QUERY_FAILED;
    }
    ids->interface0VendorId = bytes::le16(plainBlock, plain::kVendorId);
    ids->interface0ProductId = bytes::le16(plainBlock, plain::kProductId);
    ids->interface1VendorId = bytes::le16(page, info::kInterface1VendorId);
    ids->interface1ProductId = bytes::le16(page, info::kInterface1ProductId);
    // The current ids are interface 0's from the plain block when the device is on HID, and
    // otherwise interface 1's from the INFO page.
    ids->currentVendorId = current == PHI_INTERFACE_HID ? ids->interface0VendorId : ids->interface1VendorId;
    ids->currentProductId =
        current == PHI_INTERFACE_HID ? ids->interface0ProductId : ids->interface1ProductId;
    return PHI_OK;
}

}  // namespace

// Refreshes the identity cache and discards the plain block.
std::int32_t readIdentity() {
    InfoBuffer p;
    return readIdentityInto(p);
}

std::int32_t readIdentityInto(InfoBuffer& p) {
    if (readInformation(currentTarget(), kPlainBlock, p) != 0) {
        return -1;
    }
    IdentityCache& c = apiState().device.identity;
    // The 16-bit ids are stored low byte first, so the high byte is printed first: bytes 34 12
    // give the text "1234".
    std::snprintf(c.vendorIdText.data(), c.vendorIdText.size(), "%02X%02X", p[plain::kVendorId + 1],
                  p[plain::kVendorId]);
    std::snprintf(c.productIdText.data(), c.productIdText.size(), "%02X%02X", p[plain::kProductId + 1],
                  p[plain::kProductId]);
    c.serialText.fill(0);
    const std::size_t serialChars = textLength(p[plain::kSerial]);
    for (std::size_t i = 0; i < serialChars; ++i) {
        // The serial is interleaved after its two-byte header: character i is at 2*(i%12) + i/12,
        // so characters 0..11 take the even offsets and 12..23 the odd ones. For example, i = 13
        // reads kSerial + 2 + 3 = kSerial + 5.
        c.serialText[i] = static_cast<char>(p[plain::kSerial + 2 + 2 * (i % 12) + i / 12]);
    }
    // The manufacturer and second strings skip their two-byte length header; the identity text has
    // no header.
    copyText(c.manufacturerText, &p[plain::kManufacturer + 2], textLength(p[plain::kManufacturer]));
    copyText(c.secondString, &p[plain::kSecondString + 2], textLength(p[plain::kSecondString]));
    copyText(c.identityText, &p[plain::kIdentityText], 16);
    std::snprintf(c.firmwareText.data(), c.firmwareText.size(), "%02X.%02X.%02X", p[plain::kFirmware],
                  p[plain::kFirmware + 1], p[plain::kFirmware + 2]);
    // The chip id is the high byte times 256 plus the low byte, so 0x12 and 0x34 give 0x1234.
    c.chipId = p[plain::kChipIdHigh] * 256 + p[plain::kChipIdLow];
    copyText(c.cachedText8, &p[plain::kCachedText8], 8);
    copyText(c.cachedText4, &p[plain::kCachedText4], 4);
    return 0;
}

}  // namespace vivev::phi

using namespace vivev::phi;

// Each C entry point runs its body through guarded with its own failure code: PHI_INFO_FAILED here
// and PHI_INTERFACE_QUERY_FAILED for the VID/PID call.
extern "C" std::int32_t Phi_GetDeviceInfo(char letter, PhiDeviceInfo* info) {
    return guarded(PHI_INFO_FAILED, [&] { return getDeviceInfo(letter, info); });
}

extern "C" std::int32_t Phi_GetDeviceVIDPID(char letter, PhiVidPid* ids, std::uint32_t idsSize) {
    return guarded(PHI_INTERFACE_QUERY_FAILED, [&] { return getVidPid(letter, ids, idsSize); });
}
