// Information reads shared by the entry points.
#pragma once

#include <array>
#include <cstdint>

#include "phi/commands.h"
#include "phi/transport.h"

namespace vivev::phi {

using InfoBuffer = std::array<std::uint8_t, kInfoBufferSize>;

// Offsets in the plain information block and the "INFO" page.
namespace plain {
inline constexpr std::size_t kVendorId = 8;
inline constexpr std::size_t kProductId = 10;
inline constexpr std::size_t kSerialIndex = 16;
inline constexpr std::size_t kManufacturer = 44;
inline constexpr std::size_t kSecondString = 70;
inline constexpr std::size_t kSerial = 96;
inline constexpr std::size_t kFirmware = 148;
inline constexpr std::size_t kIdentityText = 156;
inline constexpr std::size_t kPlanes = 173;
inline constexpr std::size_t kCachedText8 = 176;
inline constexpr std::size_t kCachedText4 = 184;
inline constexpr std::size_t kChipIdHigh = 382;
inline constexpr std::size_t kChipIdLow = 383;
inline constexpr std::size_t kUnitNumber = 385;
inline constexpr std::size_t kFamilyMark = 397;
inline constexpr std::size_t kOlderUnitSize = 508;
inline constexpr std::uint8_t kNewFamilyMark = 0x0B;
}  // namespace plain

namespace info {
inline constexpr std::size_t kDeviceType = 172;
inline constexpr std::size_t kInterface1VendorId = 204;
inline constexpr std::size_t kInterface1ProductId = 206;
inline constexpr std::size_t kReservedMark = 502;
inline constexpr std::size_t kReservedSize = 504;
}  // namespace info

// Reads one information page into `out` (zeroed first, so a failed or short read leaves zeros).
std::int32_t readInformation(const CommandTarget& target, const InfoSelector& selector, InfoBuffer& out);

// Family flag of a plain block: chip mark 0x22 '0' or the new-family mark.
bool familyFromPlain(const InfoBuffer& plainBlock);

// Reads the plain block on the current target and stores the family flag (cleared on failure).
std::int32_t readFamilyFlag();

}  // namespace vivev::phi
