// Storage commands of the flash controller and the operations the storage entry points share:
// capacity, write protection, controller state, readiness, block and sector writes, range clear,
// the supported-device check, the unit-letter lookup and exclusive access to a mounted volume.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "phi/commands.h"
#include "phi/reads.h"
#include "phi/storage/block_sizes.h"
#include "platform/drives.h"

namespace vivev::phi::storage {

// Timeouts of the storage commands, seconds.
inline constexpr std::uint32_t kVendorWriteTimeout = 20;
inline constexpr std::uint32_t kRangeClearTimeout = 50;

// Unit byte where the caller names no unit.
inline constexpr std::uint8_t kAnyUnit = 255;

inline constexpr std::uint32_t kCapacityAnswerLength = 8;
inline constexpr std::uint32_t kModeHeaderLength = 8;
inline constexpr std::uint32_t kSenseLength = 18;
inline constexpr std::uint32_t kStateAnswerLength = 8;
inline constexpr std::uint32_t kWriteStatusLength = 512;
inline constexpr std::uint32_t kInfoWriteLength = 512;
inline constexpr std::size_t kTestUnitReadyBuffer = 32;

inline constexpr std::uint8_t kReadyState = 0xA0;
inline constexpr std::uint8_t kWriteProtectBit = 0x80;  // device-specific parameter, mode header byte 3

// Vendor write status: the command field of the vendor sector write and the status values.
inline constexpr std::uint16_t kVendorWriteCommand = 0x0042;
enum class WriteStatus : std::uint16_t { Ok = 0, NoLogin = 1, DeviceError = 2, OutOfRange = 4 };

// "INFO" and "RD" page fields used by the storage entry points.
namespace info_page {
inline constexpr std::size_t kMark = 0;
inline constexpr std::uint8_t kMarkValue = 0x12;
inline constexpr std::size_t kDeviceType = 172;
inline constexpr std::size_t kSignature = 196;
inline constexpr std::uint8_t kSignatureText[6] = {'T', 's', 'V', 'v', 'O', 'n'};
inline constexpr std::size_t kCdSize = 508;  // 32-bit big-endian, sectors
}  // namespace info_page

namespace rd_page {
inline constexpr std::size_t kMark = 0;
inline constexpr std::uint8_t kMarkValue = 0xA5;
inline constexpr std::size_t kAlignmentUnit = 4;  // 16-bit little-endian, sectors
inline constexpr std::size_t kWriteChunk = 75;    // sectors
}  // namespace rd_page

namespace plain_block {
inline constexpr std::size_t kProductCodeHigh = 154;
inline constexpr std::size_t kProductCodeLow = 155;
inline constexpr std::size_t kUnitNumber = 385;
inline constexpr std::size_t kFlashGeometry = 396;
}  // namespace plain_block

// Step codes of the exclusive volume access; never returned to a caller.
enum class VolumeStep : std::int32_t {
    OpenFailed = 240,
    LockFailed = 241,
    DismountFailed = 242,
    UnlockFailed = 243,
};

inline constexpr std::uint32_t kLockAttempts = 6;
inline constexpr std::uint32_t kDismountAttempts = 4;
inline constexpr std::uint32_t kUnlockAttempts = 4;
inline constexpr std::uint32_t kVolumeRetryMs = 1000;
inline constexpr std::uint32_t kReadyAttempts = 11;
inline constexpr std::uint32_t kReadyRetryMs = 200;

// Command blocks of the storage catalogue.
namespace commands {
VendorCommand testUnitReady();
VendorCommand capacityRead();
VendorCommand writeProtectQuery();
VendorCommand senseRead();
VendorCommand stateQuery();
VendorCommand blockWrite(std::uint32_t lba, std::uint16_t count, std::uint32_t multiplier);
VendorCommand vendorSectorWrite(std::uint8_t unit, std::uint32_t start, std::uint32_t count);
VendorCommand writeStatusRead();
VendorCommand rangeClear(std::uint8_t unit, std::uint32_t start, std::uint32_t count);
VendorCommand unitRefresh(std::uint8_t unit);
VendorCommand mediaChanged();
VendorCommand infoWrite();
}  // namespace commands

// Each sends to the current target and returns the transport result (0 success).
std::int32_t testUnitReady();
// Up to 11 attempts, 200 ms apart; the result of the last attempt.
std::int32_t waitReady();
// Capacity in 512-byte sectors; 4 when the block length is not a multiple of 512.
std::int32_t readCapacitySectors(std::uint32_t& sectors);
std::int32_t queryWriteProtect(bool& isProtected);
std::int32_t readSense(std::span<std::uint8_t> buffer);  // at least 18 bytes
std::int32_t queryState(std::uint8_t& state, std::uint8_t& detail);
// `count` blocks of multiplier × 512 bytes from `data` (null only with count 0).
std::int32_t writeBlocks(std::uint32_t lba, std::uint16_t count, const std::uint8_t* data,
                         std::uint32_t multiplier);
std::int32_t vendorWriteSectors(std::uint8_t unit, std::uint32_t start, std::uint32_t count,
                                const std::uint8_t* data);
// Both fields are left as they were when the read fails.
std::int32_t readWriteStatus(std::uint16_t& status, std::uint16_t& command);
std::int32_t clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count);
std::int32_t refreshUnit(std::uint8_t unit);
// Not sent in mode HidLegacy (returns 0 there).
std::int32_t notifyMediaChanged();
// Sends the first 512 bytes of the page.
std::int32_t writeInfoPage(const InfoBuffer& page);

// Reads the plain block and the "INFO" page of the letter's drive (in the HID modes: of the HID
// interface) and checks chip id, product code and device type against the built-in lists.
// 0, or 1 when a read fails.
int checkSupportedDevice(char letter, bool& supported);

// Lookup results.
inline constexpr int kLookupOk = 0;
inline constexpr int kLookupNoToken = 1;
inline constexpr int kLookupNotOnToken = 2;

// The letter in `role` position of the token that owns `letter`, and its drive type. A role of -1
// or past the token's letters gives letter 0 and type Unknown.
int lookupUnitLetter(char letter, int role, char& unitLetter, platform::DriveType& driveType);

// Opens, locks and dismounts the volume (privileged processes), runs the work, unlocks, and maps
// the outcome: 0, 50 (PHI_DEVICE_BUSY) or the work's own non-zero result. The target afterwards is
// always the entry letter.
std::int32_t ExclusiveVolumeAccess(char volumeLetter, char entryLetter,
                                   const std::function<std::int32_t()>& work);

}  // namespace vivev::phi::storage
