// Vendor command transport: SCSI pass-through on a drive or a caller's handle, or command, data and
// status reports on the token's vendor HID interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "phi/access_mode.h"
#include "phi/commands.h"
#include "platform/byte_order.h"
#include "platform/error.h"

namespace vivev::phi {

struct PhiDevice;

// Where one command goes; copied from the device target when the command is built.
struct CommandTarget {
    AccessMode accessMode = AccessMode::NoTarget;
    char driveLetter = 0;
    platform::Handle handle{};  // mode OpenHandle; never closed by the transport
    std::string interfacePath;  // modes HidLegacy and Hid
    std::int32_t portNumber = -1;

    static CommandTarget fromDevice(const PhiDevice& device);
    static CommandTarget drive(char letter);
};

// The current device target of the API state.
CommandTarget currentTarget();

// Transport results besides 0 (success), negated SCSI status and platform error codes.
namespace transport {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kBadArgument = 1;  // no command block, data length without buffer, no target
inline constexpr std::int32_t kOpenFailed = 2;
inline constexpr std::int32_t kBlockTooLong = 3;
inline constexpr std::int32_t kBadDirection = 4;
inline constexpr std::int32_t kHidDeviceFailed = -1;  // the status report flags a failure
inline constexpr std::int32_t kHidOpcodeRefused = 0x7FFFFFFF;
inline constexpr std::int32_t kHidShortDataRead = 0x7FFFFFFC;
inline constexpr std::int32_t kHidShortWrite = 0x7FFFFFFB;  // a data report went out in part
inline constexpr std::int32_t kHidShortStatus = 0x7FFFFFFA;

inline constexpr std::uint32_t kHidOpenAttempts = 3;
inline constexpr std::uint32_t kHidOpenRetryMs = 1000;
inline constexpr std::size_t kHidCommandReportSize = 63;
inline constexpr std::uint32_t kHidOutChunk = 62;
inline constexpr std::uint32_t kHidDefaultInChunk = 62;
inline constexpr std::size_t kSenseCopyLength = 18;
}  // namespace transport

// The platform's direct SCSI pass-through request (80 bytes, little-endian). The control call uses
// it as input and output; the data buffer itself travels beside it.
struct ScsiPassThroughDirect {
    platform::Le16 length;
    std::uint8_t scsiStatus;
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t cdbLength;
    std::uint8_t senseInfoLength;
    std::uint8_t dataIn;
    std::uint8_t padding0[3];
    platform::Le32 dataTransferLength;
    platform::Le32 timeOutValue;
    platform::Le32 dataBuffer;  // the address field of the 32-bit platform; the buffer goes beside
    platform::Le32 senseInfoOffset;
    std::uint8_t cdb[16];
    std::uint8_t padding1[4];
    std::uint8_t sense[32];
};
static_assert(sizeof(ScsiPassThroughDirect) == 80);
static_assert(offsetof(ScsiPassThroughDirect, scsiStatus) == 2);
static_assert(offsetof(ScsiPassThroughDirect, targetId) == 4);
static_assert(offsetof(ScsiPassThroughDirect, cdbLength) == 6);
static_assert(offsetof(ScsiPassThroughDirect, senseInfoLength) == 7);
static_assert(offsetof(ScsiPassThroughDirect, dataIn) == 8);
static_assert(offsetof(ScsiPassThroughDirect, dataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirect, timeOutValue) == 16);
static_assert(offsetof(ScsiPassThroughDirect, dataBuffer) == 20);
static_assert(offsetof(ScsiPassThroughDirect, senseInfoOffset) == 24);
static_assert(offsetof(ScsiPassThroughDirect, cdb) == 28);
static_assert(offsetof(ScsiPassThroughDirect, sense) == 48);

ScsiPassThroughDirect buildPassThroughRequest(std::span<const std::uint8_t> cdb, DataDirection direction,
                                              std::uint32_t length, std::uint32_t timeoutSeconds);

// Builds the 63-byte HID command report. `chunkCount` is the number of data reports that follow or
// are expected. Returns false when the first block byte may not travel on the HID path.
bool buildHidCommandReport(std::span<const std::uint8_t> cdb, DataDirection direction, std::uint32_t length,
                           std::uint32_t chunkCount,
                           std::span<std::uint8_t, transport::kHidCommandReportSize> out);

// Opens a drive's volume path for pass-through with the escalating access attempts; the invalid
// handle when none succeeds.
platform::Handle openDrive(char letter);

// Sends one command block. `buffer` holds the data phase (its first `length` bytes); its size may
// exceed `length` so that the sense copy of blocks starting 00 00 has room. Never throws.
std::int32_t sendCommand(const CommandTarget& target, std::span<const std::uint8_t> cdb,
                         DataDirection direction, std::span<std::uint8_t> buffer, std::uint32_t length,
                         std::uint32_t timeoutSeconds);

// Sends a catalogue command: outside its modes it fails with 1 without touching the device. The
// buffer must hold at least command.length bytes.
std::int32_t sendCommand(const CommandTarget& target, const VendorCommand& command,
                         std::span<std::uint8_t> buffer);

// The same on the current device target.
std::int32_t sendCommand(const VendorCommand& command, std::span<std::uint8_t> buffer);

}  // namespace vivev::phi
