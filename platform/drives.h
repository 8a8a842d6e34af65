#pragma once
// Drives and volumes: the logical-drive table, opening a drive, SCSI pass-through to it,
// its storage device number and the exclusive-access volume controls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/byte_order.h"
#include "platform/error.h"

namespace vivev::platform {

enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

enum class ScsiDirection : std::uint8_t {
    Out = 0,   // host to device
    In = 1,    // device to host
    None = 2,  // no data phase
};

inline constexpr std::size_t kMaxCdbLength = 16;

struct ScsiRequest {
    std::span<const std::uint8_t> cdb;  // at most kMaxCdbLength bytes
    ScsiDirection direction = ScsiDirection::None;
    std::span<std::uint8_t> data;   // filled for In, read for Out, ignored for None
    std::span<std::uint8_t> sense;  // receives sense data when the device gives any
    std::uint32_t timeoutSeconds = 10;
};

struct ScsiResult {
    std::uint8_t scsiStatus = 0;  // 0 GOOD, 2 CHECK CONDITION, ...
    std::uint8_t senseLength = 0;
    std::uint32_t transferred = 0;
};

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr std::uint8_t kScsiStatusBusy = 0x08;

// Device types of a storage device number.
enum class StorageDeviceType : std::uint32_t {
    CdRom = 0x02,
    Disk = 0x07,
};

// The storage device-number record (12 bytes, little-endian).
struct StorageDeviceNumber {
    Le32 deviceType;  // StorageDeviceType
    Le32 deviceNumber;
    Le32 partitionNumber;
};
static_assert(sizeof(StorageDeviceNumber) == 12);
static_assert(offsetof(StorageDeviceNumber, deviceType) == 0);
static_assert(offsetof(StorageDeviceNumber, deviceNumber) == 4);
static_assert(offsetof(StorageDeviceNumber, partitionNumber) == 8);

class IDrives {
public:
    virtual ~IDrives() = default;

    // Bit n set: drive letter 'A' + n exists.
    virtual std::uint32_t logicalDrives() = 0;
    // rootPath is a root such as "E:\".
    virtual DriveType driveType(std::string_view rootPath) = 0;

    // Opens a volume ("\\.\E:") or a storage device-interface path. On failure `out` is the
    // invalid handle and the error code says why (e.g. access denied, file not found).
    virtual ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                           std::uint32_t flags, Handle& out) = 0;
    virtual void close(Handle handle) = 0;

    // Direct SCSI pass-through. Success of the call says nothing about the SCSI status.
    virtual ErrorCode scsiPassThrough(Handle handle, const ScsiRequest& request, ScsiResult& result) = 0;
    virtual ErrorCode storageDeviceNumber(Handle handle, StorageDeviceNumber& out) = 0;

    // Exclusive access to a mounted volume. Lock fails (access denied) while another program
    // holds files open on it.
    virtual ErrorCode lockVolume(Handle handle) = 0;
    virtual ErrorCode dismountVolume(Handle handle) = 0;
    virtual ErrorCode unlockVolume(Handle handle) = 0;
};

}  // namespace vivev::platform
