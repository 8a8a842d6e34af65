/*
 * Sends one vendor command block either by SCSI pass-through (on a volume opened per command from
 * a drive letter, or on a handle the caller owns) or as an exchange on the token's HID interface.
 * For HID, a command report is written, then data reports in or out, then a status report is read.
 * sendCommand checks its arguments first and then dispatches on the target's access mode. It
 * answers with 0, a negated SCSI status, a platform error code or one of the transport codes. Each
 * HID exchange and each drive-letter command opens its own handle and closes it before returning.
 */
#include "phi/transport.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "phi/state.h"
#include "platform/host.h"

namespace vivev::phi {
namespace {

using platform::ErrorCode;
using platform::Handle;
namespace acc = platform::access;
namespace shr = platform::share;
namespace flg = platform::open_flags;

// Fields of the pass-through request that never change.
constexpr std::uint16_t kRequestHeaderLength = 44;
constexpr std::uint8_t kTargetId = 1;
constexpr std::uint8_t kDeclaredCdbLength = 12;
constexpr std::uint8_t kSenseRequested = 24;
// Equals the offset of ScsiPassThroughDirect::sense checked by the header's static_assert, so the
// sense area lies inside the record.
constexpr std::uint32_t kSenseOffset = 48;

// HID command report layout.
constexpr std::size_t kHidOpcodeAt = 1;
// Each multi-byte field is a little-endian 32-bit value. Report byte 0 (the report id) is left 0
// by buildHidCommandReport.
constexpr std::size_t kHidLengthAt = 3;
constexpr std::size_t kHidCountAt = 7;
constexpr std::size_t kHidSignatureAt = 11;
constexpr std::size_t kHidDirectionAt = 15;
constexpr std::size_t kHidRestAt = 17;
constexpr std::array<std::uint8_t, 4> kHidSignature{'T', 'O', 'R', 'M'};
// Byte of the status report that is nonzero when the device failed the command.
constexpr std::size_t kStatusFailedAt = 7;

// Write errors after which the HID interface is gone or unusable: the exchange stops at once.
constexpr std::array<ErrorCode, 9> kAbortingWriteErrors{
    platform::err::kAccessDenied, platform::err::kInvalidHandle,     platform::err::kInvalidAccess,
    platform::err::kInvalidDrive, platform::err::kSemTimeout,        platform::err::kServiceRequestTimeout,
    platform::err::kTimeout,      platform::err::kRpcInvalidTimeout, platform::err::kCantAccessFile};

// The block bytes dropped in front of a command on the HID path (the vendor prefixes 0xFF and 0xF6
// travel implicitly), or nothing for a first byte that may not travel there.
std::optional<std::size_t> hidBlockSkip(std::uint8_t first) {
    switch (first) {
        case 0xFF:
        case 0xF6:
            return 1;
        case 0x06:
        case 0x0D:
        case 0x0E:
        case 0x5A:
        case 0x25:
            return 0;
        default:
            return std::nullopt;
    }
}

// An access mask and the open flags that are tried together in one open call.
struct OpenAttempt {
    std::uint32_t access;
    std::uint32_t flags;
};

// From the least to the most demanding access the volume may grant for pass-through.
constexpr std::array<OpenAttempt, 4> kDriveOpenAttempts{{
    {acc::kGenericRead | acc::kGenericWrite, flg::kNormal},
    {acc::kGenericRead | acc::kGenericWrite | acc::kGenericExecute, flg::kNoBuffering},
    {acc::kGenericAll | acc::kGenericRead | acc::kGenericWrite | acc::kGenericExecute, flg::kNoBuffering},
    {acc::kMaximumAllowed | acc::kGenericAll | acc::kGenericRead | acc::kGenericWrite | acc::kGenericExecute,
     flg::kNoBuffering},
}};
// Every attempt is tried in each round, so up to 8 opens are made before openDrive gives up.
constexpr int kDriveOpenRounds = 2;

bool validDirection(DataDirection d) {
    // Any underlying value above 2 is refused. This also keeps the dataIn byte written by
    // buildPassThroughRequest within 0..2.
    return static_cast<std::uint8_t>(d) <= 2;
}

std::uint32_t chunksFor(std::uint32_t length, std::uint32_t chunk) {
    // Ceiling division: length 130 with chunk 62 gives (130 + 61) / 62 = 3, and length 0 gives 0.
    return (length + chunk - 1) / chunk;
}

platform::ScsiDirection toPort(DataDirection d) {
    switch (d) {
        case DataDirection::DataOut:
            return platform::ScsiDirection::Out;
        case DataDirection::DataIn:
            return platform::ScsiDirection::In;
        default:
            // NoData, and any other value, becomes the port's no-data phase.
            return platform::ScsiDirection::None;
    }
}

// The platform error of the port call wins. Otherwise the SCSI status is negated, so GOOD gives 0
// and CHECK CONDITION gives -2.
std::int32_t passThrough(const CommandTarget& target, std::span<const std::uint8_t> cdb,
                         DataDirection direction, std::span<std::uint8_t> buffer, std::uint32_t length,
                         std::uint32_t timeoutSeconds) {
    auto& drives = phiHost().drives;
    Handle handle = target.handle;
    // A drive-letter target gets a fresh volume handle for this one command. An OpenHandle
    // target's handle is used as given and is never closed here.
    if (target.accessMode == AccessMode::DriveLetter) {
        handle = openDrive(target.driveLetter);
        if (!handle.valid()) {
            return transport::kOpenFailed;
        }
    }

    ScsiPassThroughDirect request = buildPassThroughRequest(cdb, direction, length, timeoutSeconds);
    platform::ScsiRequest portRequest;
    // The port gets cdbLength bytes of request.cdb, i.e. 12. A shorter block is padded with the
    // zeros that buildPassThroughRequest left in the record.
    portRequest.cdb = std::span<const std::uint8_t>(request.cdb, request.cdbLength);
    portRequest.direction = toPort(direction);
    // sendCommand has already checked that length is at most buffer.size(), so first() stays in
    // range.
    portRequest.data = buffer.first(length);
    portRequest.sense = std::span<std::uint8_t>(request.sense, request.senseInfoLength);
    portRequest.timeoutSeconds = request.timeOutValue.get();
    platform::ScsiResult portResult;
    const ErrorCode error = drives.scsiPassThrough(handle, portRequest, portResult);
    // Kept in the record so the result can be read from it below.
    request.scsiStatus = portResult.scsiStatus;

    if (target.accessMode == AccessMode::DriveLetter) {
        // Closed whatever the port call returned, and before the sense copy.
        drives.close(handle);
    }

    // Blocks starting 00 00 (test unit ready) hand their sense data back in the data buffer. The
    // copy is bounded by the buffer so a short one is never overrun.
    if (cdb[0] == 0 && cdb.size() > 1 && cdb[1] == 0) {
        // At most 18 of the 24 requested sense bytes are copied, and the copy happens even when
        // the port call failed.
        const std::size_t n = std::min(transport::kSenseCopyLength, buffer.size());
        std::copy_n(request.sense, n, buffer.begin());
    }

    if (error != platform::err::kSuccess) {
        return static_cast<std::int32_t>(error);
    }
    return -static_cast<std::int32_t>(request.scsiStatus);
}

// Makes up to 3 opens with a 1000 ms sleep before each retry. On failure `error` holds the last
// attempt's code, and a success with an invalid handle counts as kInvalidHandle.
Handle openHid(const std::string& path, ErrorCode& error) {
    auto& host = phiHost();
    Handle handle;
    for (std::uint32_t attempt = 0; attempt < transport::kHidOpenAttempts; ++attempt) {
        if (attempt > 0) {
            host.system.sleep(transport::kHidOpenRetryMs);
        }
        error = host.hid.open(path, acc::kGenericRead | acc::kGenericWrite, shr::kRead | shr::kWrite,
                              flg::kNoBuffering, handle);
        if (error == platform::err::kSuccess && handle.valid()) {
            return handle;
        }
        if (error == platform::err::kSuccess) {
            error = platform::err::kInvalidHandle;
        }
    }
    return platform::kInvalidHandle;
}

std::int32_t hidExchange(const CommandTarget& target, std::span<const std::uint8_t> cdb,
                         DataDirection direction, std::span<std::uint8_t> buffer, std::uint32_t length) {
    // A refused first byte returns before the interface is opened, so the device is not touched.
    if (!hidBlockSkip(cdb[0])) {
        return transport::kHidOpcodeRefused;
    }

    auto& hid = phiHost().hid;
    ErrorCode openError = platform::err::kSuccess;
    const Handle handle = openHid(target.interfacePath, openError);
    if (!handle.valid()) {
        return static_cast<std::int32_t>(openError);
    }

    std::uint32_t inChunk = transport::kHidDefaultInChunk;
    platform::HidCapabilities caps;
    // A report length of 0 or 1 carries no data; it would make the chunk arithmetic meaningless.
    if (hid.capabilities(handle, caps) == platform::err::kSuccess && caps.inputReportLength > 1) {
        // One byte of each input report is the report id. For example, a 65-byte report carries 64
        // data bytes per chunk.
        inChunk = caps.inputReportLength - 1u;
    }

    // NoData keeps a count of 0, and buildHidCommandReport then writes 0 into both the length and
    // count fields anyway.
    std::uint32_t chunkCount = 0;
    if (direction == DataDirection::DataIn) {
        chunkCount = chunksFor(length, inChunk);
    } else if (direction == DataDirection::DataOut) {
        chunkCount = chunksFor(length, transport::kHidOutChunk);
    }

    std::array<std::uint8_t, transport::kHidCommandReportSize> report{};
    if (!buildHidCommandReport(cdb, direction, length, chunkCount, report)) {
        hid.close(handle);  // checked above; a half-built report is never sent
        return transport::kHidOpcodeRefused;
    }

    std::int32_t result = transport::kOk;
    std::uint32_t written = 0;
    ErrorCode error = hid.writeReport(handle, report, written);
    bool commandSent = true;
    // Errors in kAbortingWriteErrors close the handle and return at once. Any other failure, or a
    // short write, skips the data-in phase, but the status report is still read.
    if (error != platform::err::kSuccess) {
        if (std::find(kAbortingWriteErrors.begin(), kAbortingWriteErrors.end(), error) !=
            kAbortingWriteErrors.end()) {
            hid.close(handle);
            return static_cast<std::int32_t>(error);
        }
        result = static_cast<std::int32_t>(error);
        commandSent = false;
    } else if (written != report.size()) {
        result = transport::kHidShortWrite;
        commandSent = false;
    }

    // Holds exactly one input report: the report id plus inChunk data bytes. The status read below
    // reuses it.
    std::vector<std::uint8_t> in(inChunk + 1u);
    if (direction == DataDirection::DataIn && commandSent) {
        std::uint32_t copied = 0;
        // A failed read records its error and moves on, so later chunks are still read and
        // `copied` does not advance for the lost one.
        for (std::uint32_t i = 0; i < chunkCount; ++i) {
            std::uint32_t got = 0;
            error = hid.readReport(handle, in, got);
            if (error != platform::err::kSuccess) {
                result = static_cast<std::int32_t>(error);
                continue;
            }
            if (got < in.size()) {
                result = transport::kHidShortDataRead;
            }
            const std::uint32_t payload =
                got > 0 ? std::min<std::uint32_t>(got, static_cast<std::uint32_t>(in.size())) - 1 : 0;
            // Bounded by what is left of `length`. For 130 bytes in 62-byte chunks the takes are
            // 62, 62 and 6, and the padding of the last report is dropped.
            const std::uint32_t take = std::min(payload, length - copied);
            std::copy_n(in.begin() + 1, take, buffer.begin() + copied);
            copied += take;
        }
    } else if (direction == DataDirection::DataOut) {
        std::array<std::uint8_t, transport::kHidOutChunk + 1> out{};
        // Each output report is the report id 0 followed by up to 62 data bytes, zero-padded. For
        // length 130 the offsets are 0, 62 and 124, and the data-out writes do not depend on
        // commandSent.
        for (std::uint32_t offset = 0; offset < length; offset += transport::kHidOutChunk) {
            out.fill(0);
            const std::uint32_t take = std::min(transport::kHidOutChunk, length - offset);
            std::copy_n(buffer.begin() + offset, take, out.begin() + 1);
            error = hid.writeReport(handle, out, written);
            if (error != platform::err::kSuccess) {
                result = static_cast<std::int32_t>(error);
            } else if (written != out.size()) {
                result = transport::kHidShortWrite;
            }
        }
    }

    // Later assignments to `result` overwrite earlier ones, so the last problem recorded is the
    // one returned. A flagged failure in the status report gives -1.
    std::uint32_t got = 0;
    error = hid.readReport(handle, in, got);
    if (error != platform::err::kSuccess) {
        result = static_cast<std::int32_t>(error);
    } else {
        if (got < in.size()) {
            result = transport::kHidShortStatus;
        }
        if (got > kStatusFailedAt && in[kStatusFailedAt] != 0) {
            result = transport::kHidDeviceFailed;
        }
    }

    hid.close(handle);
    return result;
}

}  // namespace

// Takes every routing field of the device. The interface path string is copied, so the target
// stays valid on its own.
CommandTarget CommandTarget::fromDevice(const PhiDevice& device) {
    CommandTarget t;
    t.accessMode = device.accessMode;
    t.driveLetter = device.driveLetter;
    t.handle = device.handle;
    t.interfacePath = device.interfacePath;
    t.portNumber = device.portNumber;
    return t;
}

// Only the mode and letter are set; the handle, path and port keep their defaults.
CommandTarget CommandTarget::drive(char letter) {
    CommandTarget t;
    t.accessMode = AccessMode::DriveLetter;
    t.driveLetter = letter;
    return t;
}

// A snapshot: later changes to the API state's device do not reach a target already taken.
CommandTarget currentTarget() {
    return CommandTarget::fromDevice(apiState().device);
}

ScsiPassThroughDirect buildPassThroughRequest(std::span<const std::uint8_t> cdb, DataDirection direction,
                                              std::uint32_t length, std::uint32_t timeoutSeconds) {
    // Value-initialising zeroes pathId, lun, dataBuffer, the padding and the sense area. The block
    // is cut to the 16 cdb bytes.
    ScsiPassThroughDirect r{};
    r.length.set(kRequestHeaderLength);
    r.targetId = kTargetId;
    r.cdbLength = kDeclaredCdbLength;
    r.senseInfoLength = kSenseRequested;
    r.dataIn = static_cast<std::uint8_t>(direction);
    r.dataTransferLength.set(length);
    r.timeOutValue.set(timeoutSeconds);
    r.senseInfoOffset.set(kSenseOffset);
    std::copy_n(cdb.begin(), std::min(cdb.size(), sizeof r.cdb), r.cdb);
    return r;
}

bool buildHidCommandReport(std::span<const std::uint8_t> cdb, DataDirection direction, std::uint32_t length,
                           std::uint32_t chunkCount,
                           std::span<std::uint8_t, transport::kHidCommandReportSize> out) {
    std::fill(out.begin(), out.end(), 0);
    std::array<std::uint8_t, kCommandBlockSize> block{};
    // The block is zero-padded to kCommandBlockSize, so the fixed-offset reads below stay inside
    // it.
    std::copy_n(cdb.begin(), std::min(cdb.size(), block.size()), block.begin());

    const auto skipped = hidBlockSkip(block[0]);
    if (!skipped) {
        return false;
    }
    const std::size_t skip = *skipped;
    // With skip 1, a block FF 12 34 … sends opcode bytes 12 34 and the rest from block[3]. With
    // skip 0, a block 06 AB … sends 06 AB and the rest from block[2].
    out[kHidOpcodeAt] = block[skip];
    out[kHidOpcodeAt + 1] = block[skip + 1];
    const bool noData = direction == DataDirection::NoData;
    platform::Le32 v = platform::Le32::of(noData ? 0 : length);
    std::copy_n(v.bytes, 4, out.begin() + kHidLengthAt);
    v = platform::Le32::of(noData ? 0 : chunkCount);
    std::copy_n(v.bytes, 4, out.begin() + kHidCountAt);
    std::copy(kHidSignature.begin(), kHidSignature.end(), out.begin() + kHidSignatureAt);
    // 1 only for DataIn; DataOut and NoData both send 0.
    out[kHidDirectionAt] = direction == DataDirection::DataIn ? 1 : 0;
    std::copy(block.begin() + static_cast<std::ptrdiff_t>(skip + 2), block.end(), out.begin() + kHidRestAt);
    return true;
}

Handle openDrive(char letter) {
    auto& host = phiHost();
    // Builds the volume path in the "\\.\E:" form that IDrives::open takes.
    const std::string path = std::string("\\\\.\\") + letter + ":";
    for (int round = 0; round < kDriveOpenRounds; ++round) {
        for (const auto& attempt : kDriveOpenAttempts) {
            Handle handle;
            if (host.drives.open(path, attempt.access, shr::kRead | shr::kWrite, attempt.flags, handle) ==
                    platform::err::kSuccess &&
                handle.valid()) {
                return handle;
            }
        }
    }
    // Written only after both rounds of every attempt have failed.
    host.system.debugOutput("Create handle fail");
    return platform::kInvalidHandle;
}

std::int32_t sendCommand(const CommandTarget& target, std::span<const std::uint8_t> cdb,
                         DataDirection direction, std::span<std::uint8_t> buffer, std::uint32_t length,
                         std::uint32_t timeoutSeconds) {
    // The non-empty check also guards the cdb[0] reads in both paths. Checks run in a fixed order:
    // argument (1), block length (3), direction (4), then host presence (1).
    if (cdb.empty() || length > buffer.size()) {
        return transport::kBadArgument;
    }
    // The port's limit is 16 bytes.
    if (cdb.size() > platform::kMaxCdbLength) {
        return transport::kBlockTooLong;
    }
    if (!validDirection(direction)) {
        return transport::kBadDirection;
    }
    // Both paths go through phiHost(), so nothing proceeds without one.
    if (!phiHasHost()) {
        return transport::kBadArgument;
    }
    switch (target.accessMode) {
        case AccessMode::DriveLetter:
        case AccessMode::OpenHandle:
            return passThrough(target, cdb, direction, buffer, length, timeoutSeconds);
        case AccessMode::HidLegacy:
        case AccessMode::Hid:
            return hidExchange(target, cdb, direction, buffer, length);
        // NoTarget and any unknown mode end here.
        default:
            return transport::kBadArgument;
    }
}

std::int32_t sendCommand(const CommandTarget& target, const VendorCommand& command,
                         std::span<std::uint8_t> buffer) {
    // A command outside its allowed access modes fails with 1 before any argument check or device
    // access.
    if (!command.modes.contains(target.accessMode)) {
        return transport::kBadArgument;
    }
    return sendCommand(target, command.block, command.direction, buffer, command.length,
                       command.timeoutSeconds);
}

std::int32_t sendCommand(const VendorCommand& command, std::span<std::uint8_t> buffer) {
    return sendCommand(currentTarget(), command, buffer);
}

}  // namespace vivev::phi
