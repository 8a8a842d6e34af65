/*
 * Builds the controller's command blocks and wraps each in a sender that goes to the current
 * target through sendCommand, decoding the answer bytes where there are any. The commands
 * namespace only fills the CDB, data direction, transfer length, timeout and allowed access modes;
 * the free functions pair each block with a receive buffer or outgoing data. Above them sit three
 * helpers: the supported-device check, which compares identity fields from two information blocks
 * with fixed lists; the unit-letter lookup, built on drive discovery; and ExclusiveVolumeAccess,
 * which opens, locks and dismounts a volume around caller work, then releases the handle and
 * resets per-call state before returning.
 */
#include "phi/storage/storage_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <string>

#include "phi/bytes.h"
#include "phi/discovery.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi/transport.h"
#include "platform/host.h"
#include "platform/scsi_commands.h"

namespace vivev::phi::storage {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpStateQuery = 0x0D;
constexpr std::uint8_t kOpCapacity = 0x25;
constexpr std::uint8_t kOpModeSense10 = 0x5A;
constexpr std::uint8_t kOpVendor06 = 0x06;
constexpr std::uint8_t kOpVendorFF = 0xFF;
constexpr std::uint8_t kSubMediaChanged = 0x30;
constexpr std::uint8_t kSubInfoWrite = 0x06;
constexpr std::uint8_t kSubVendorWrite = 0x42;
constexpr std::uint8_t kSubWriteStatus = 0x02;
constexpr std::uint8_t kSubRangeClear = 0x07;
constexpr std::uint8_t kSubPage = 0x00;
constexpr std::uint8_t kOne = 0x01;
constexpr std::uint8_t kUnitRefreshTag = 0x50;
// Marker bytes of the block write, in fields the SCSI standard leaves to the device.
constexpr std::uint8_t kBlockWriteMark6 = 0x50;
constexpr std::uint8_t kBlockWriteMark9 = 0x48;

// Identity lists for checkSupportedDevice; a device must have a value in each of the three.
constexpr std::array<std::uint16_t, 7> kChipIds{0x2232, 0x2233, 0x2237, 0x2239, 0x2250, 0x2238, 0x2280};
constexpr std::array<std::uint16_t, 4> kProductCodes{0xFF01, 0xFF02, 0xFF07, 0xFF0A};
constexpr std::array<std::uint8_t, 6> kDeviceTypes{0xFF, 3, 7, 8, 21, 28};

// Storage commands travel only on the pass-through path (the entry points refuse the HID modes);
// the media-change notice also goes over the HID interface, but never in mode HidLegacy.
constexpr ModeSet kStorageModes = kPassThroughModes;
constexpr ModeSet kMediaChangeModes = kAllDeviceModes.without(AccessMode::HidLegacy);

// Every command defaults to the standard timeout and the pass-through modes. Only the media-change
// notice widens the modes, and only the vendor sector write and the range clear take longer
// timeouts.
VendorCommand make(CommandBlock block, DataDirection direction, std::uint32_t length,
                   std::uint32_t timeout = kCommandTimeoutSeconds, ModeSet modes = kStorageModes) {
    return VendorCommand{block, direction, length, timeout, modes};
}

// Big-endian: v = 0x00012345 at offset 4 fills bytes 4..7 with 00 01 23 45.
void putBe32(CommandBlock& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}

// Little-endian, used by the range clear: the same value gives 45 23 01 00.
void putLe32(CommandBlock& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The transport takes one mutable span for either direction; data-out phases are only read.
std::span<std::uint8_t> outData(const std::uint8_t* data, std::size_t length) {
    // A null pointer becomes an empty span, so no data buffer is handed to the transport.
    if (data == nullptr) {
        return {};
    }
    return {const_cast<std::uint8_t*>(data), length};
}

template <typename List, typename Value>
bool listed(const List& list, Value v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Casting to unsigned char first keeps std::toupper defined for chars with the high bit set.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Sleeps go through the system port so that tests run on a virtual clock.
void pause(std::uint32_t milliseconds) {
    // Without a host the pause is skipped and retries run back to back.
    if (phiHasHost()) {
        phiHost().system.sleep(milliseconds);
    }
}

platform::DriveType driveTypeOf(char letter) {
    // Builds a root path such as "E:\" from the letter for the host's drive-type query.
    std::string root = "C:\\";
    root[0] = letter;
    return phiHost().drives.driveType(root);
}

bool volumeControlsApply() {
    // True only after ExclusiveVolumeAccess stored an open handle outside the HID modes; in any
    // other mode the retry lambdas return 0 without touching the volume.
    return apiState().device.accessMode == AccessMode::OpenHandle;
}

// One volume control with bounded retries; true on success.
template <typename Control>
bool retry(std::uint32_t attempts, Control control) {
    // A pause follows every failed attempt, the last one included, so six failed lock attempts
    // wait 6 × 1000 ms in total.
    for (std::uint32_t i = 0; i < attempts; ++i) {
        if (control() == platform::err::kSuccess) {
            return true;
        }
        pause(kVolumeRetryMs);
    }
    return false;
}

}  // namespace

namespace commands {

VendorCommand testUnitReady() {
    return make(CommandBlock{kOpTestUnitReady}, DataDirection::NoData, 0);
}

VendorCommand capacityRead() {
    return make(CommandBlock{kOpCapacity}, DataDirection::DataIn, kCapacityAnswerLength);
}

VendorCommand writeProtectQuery() {
    // The allocation length says how much of the mode parameter header the host takes; without it a
    // device following the standard would send nothing.
    CommandBlock b{kOpModeSense10};
    b[8] = static_cast<std::uint8_t>(kModeHeaderLength);
    return make(b, DataDirection::DataIn, kModeHeaderLength);
}

VendorCommand senseRead() {
    // Byte 4 is the allocation length, 18, which is also the minimum buffer size readSense
    // accepts.
    return make(CommandBlock{kOpRequestSense, 0, 0, 0, static_cast<std::uint8_t>(kSenseLength)},
                DataDirection::DataIn, kSenseLength);
}

VendorCommand stateQuery() {
    return make(CommandBlock{kOpStateQuery, 0, 0, 0, static_cast<std::uint8_t>(kStateAnswerLength)},
                DataDirection::DataIn, kStateAnswerLength);
}

VendorCommand blockWrite(std::uint32_t lba, std::uint16_t count, std::uint32_t multiplier) {
    const auto cdb = platform::scsi::write10(lba, count, kBlockWriteMark6, kBlockWriteMark9);
    CommandBlock b{};
    std::copy(cdb.begin(), cdb.end(), b.begin());
    // The transfer covers count × multiplier sectors: 32 blocks with multiplier 4 make 32 × 4 ×
    // 512 = 65536 bytes.
    return make(b, DataDirection::DataOut, std::uint32_t{count} * multiplier * kSectorSize);
}

VendorCommand vendorSectorWrite(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    // The unit goes in byte 3, then start and count big-endian in bytes 4..7 and 8..11. A count of
    // 75 gives a data phase of 75 × 512 = 38400 bytes.
    CommandBlock b{kOpVendorFF, kSubVendorWrite, 0, unit};
    putBe32(b, 4, start);
    putBe32(b, 8, count);
    return make(b, DataDirection::DataOut, count * 512, kVendorWriteTimeout);
}

VendorCommand writeStatusRead() {
    return make(CommandBlock{kOpVendorFF, kSubWriteStatus, kOne}, DataDirection::DataIn, kWriteStatusLength);
}

VendorCommand rangeClear(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    // Same field positions as the vendor sector write, but little-endian and with no data phase.
    CommandBlock b{kOpVendorFF, kSubRangeClear, kOne, unit};
    putLe32(b, 4, start);
    putLe32(b, 8, count);
    return make(b, DataDirection::NoData, 0, kRangeClearTimeout);
}

VendorCommand unitRefresh(std::uint8_t unit) {
    return make(CommandBlock{kOpVendorFF, kSubPage, kOne, unit, kUnitRefreshTag}, DataDirection::NoData, 0);
}

VendorCommand mediaChanged() {
    // Unlike every other command here, this one may go over the HID interface; HidLegacy stays
    // excluded.
    return make(CommandBlock{kOpVendor06, kSubMediaChanged}, DataDirection::NoData, 0, kCommandTimeoutSeconds,
                kMediaChangeModes);
}

VendorCommand infoWrite() {
    return make(CommandBlock{kOpVendor06, kSubInfoWrite, kOne}, DataDirection::DataOut, kInfoWriteLength);
}

}  // namespace commands

std::int32_t testUnitReady() {
    std::array<std::uint8_t, kTestUnitReadyBuffer> sense{};
    return sendCommand(commands::testUnitReady(), sense);
}

std::int32_t waitReady() {
    std::int32_t r = 0;
    // Returns at the first success. After 11 failures the last transport code is returned, after
    // sleeping 11 × 200 ms.
    for (std::uint32_t i = 0; i < kReadyAttempts; ++i) {
        r = testUnitReady();
        if (r == 0) {
            return r;
        }
        pause(kReadyRetryMs);
    }
    return r;
}

std::int32_t readCapacitySectors(std::uint32_t& sectors) {
    std::array<std::uint8_t, kCapacityAnswerLength> a{};
    if (const auto r = sendCommand(commands::capacityRead(), a); r != 0) {
        return r;
    }
    const std::uint32_t last = bytes::be32(a, 0);
    // The answer holds the last block address, so the count is one more, and a reported 0 is taken
    // as no blocks. For example, last 0x0003FFFF with length 2048 gives 262144 blocks × 4 =
    // 1048576 sectors.
    const std::uint32_t blocks = last == 0 ? 0 : last + 1;
    // The block length is taken from bytes 6..7, the low half of the big-endian length field.
    const std::uint32_t blockLength = static_cast<std::uint32_t>(a[6] << 8 | a[7]);
    if (blockLength % 512 != 0) {
        return transport::kBadDirection;  // 4: a block length the sector count cannot express
    }
    sectors = blocks * (blockLength / 512);
    return 0;
}

std::int32_t queryWriteProtect(bool& isProtected) {
    std::array<std::uint8_t, kModeHeaderLength> a{};
    if (const auto r = sendCommand(commands::writeProtectQuery(), a); r != 0) {
        return r;
    }
    isProtected = (a[3] & kWriteProtectBit) != 0;
    return 0;
}

std::int32_t readSense(std::span<std::uint8_t> buffer) {
    // A buffer shorter than 18 bytes is refused before anything is sent.
    if (buffer.size() < kSenseLength) {
        return transport::kBadArgument;
    }
    return sendCommand(commands::senseRead(), buffer);
}

std::int32_t queryState(std::uint8_t& state, std::uint8_t& detail) {
    std::array<std::uint8_t, kStateAnswerLength> a{};
    if (const auto r = sendCommand(commands::stateQuery(), a); r != 0) {
        return r;
    }
    // Only the first two answer bytes are kept; callers compare the state byte with kReadyState.
    state = a[0];
    detail = a[1];
    return 0;
}

std::int32_t writeBlocks(std::uint32_t lba, std::uint16_t count, const std::uint8_t* data,
                         std::uint32_t multiplier) {
    const VendorCommand c = commands::blockWrite(lba, count, multiplier);
    // The span length comes from the command, so data must hold count × multiplier × 512 bytes.
    return sendCommand(c, outData(data, c.length));
}

std::int32_t vendorWriteSectors(std::uint8_t unit, std::uint32_t start, std::uint32_t count,
                                const std::uint8_t* data) {
    const VendorCommand c = commands::vendorSectorWrite(unit, start, count);
    return sendCommand(c, outData(data, c.length));
}

std::int32_t readWriteStatus(std::uint16_t& status, std::uint16_t& command) {
    std::array<std::uint8_t, kWriteStatusLength> a{};
    if (const auto r = sendCommand(commands::writeStatusRead(), a); r != 0) {
        return r;
    }
    // Status and command are little-endian 16-bit values at offsets 0 and 2 of the 512-byte
    // answer.
    status = bytes::le16(a, 0);
    command = bytes::le16(a, 2);
    return 0;
}

std::int32_t clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    return sendCommand(commands::rangeClear(unit, start, count), {});
}

std::int32_t refreshUnit(std::uint8_t unit) {
    return sendCommand(commands::unitRefresh(unit), {});
}

std::int32_t notifyMediaChanged() {
    // HidLegacy gets 0 without any command, matching its exclusion from kMediaChangeModes.
    if (apiState().device.accessMode == AccessMode::HidLegacy) {
        return 0;
    }
    return sendCommand(commands::mediaChanged(), {});
}

std::int32_t writeInfoPage(const InfoBuffer& page) {
    const VendorCommand c = commands::infoWrite();
    return sendCommand(c, outData(page.data(), c.length));
}

int checkSupportedDevice(char letter, bool& supported) {
    supported = false;
    // In the HID modes the target comes from the device state and the letter plays no part; only
    // the pass-through path addresses the letter's drive.
    const CommandTarget target = isHidMode(apiState().device.accessMode)
                                     ? CommandTarget::fromDevice(apiState().device)
                                     : CommandTarget::drive(letter);
    InfoBuffer plainBlock;
    InfoBuffer infoBlock;
    // Both blocks must be read. The second read is skipped when the first fails, and supported
    // stays false.
    if (readInformation(target, kPlainBlock, plainBlock) != 0 ||
        readInformation(target, kInfoPage, infoBlock) != 0) {
        return 1;
    }
    const auto chip =
        static_cast<std::uint16_t>(plainBlock[plain::kChipIdHigh] << 8 | plainBlock[plain::kChipIdLow]);
    const auto product = static_cast<std::uint16_t>(plainBlock[plain_block::kProductCodeHigh] << 8 |
                                                    plainBlock[plain_block::kProductCodeLow]);
    // All three values must be in their lists: chip id and product code from the plain block,
    // device type from the INFO page.
    supported = listed(kChipIds, chip) && listed(kProductCodes, product) &&
                listed(kDeviceTypes, infoBlock[info_page::kDeviceType]);
    return 0;
}

int lookupUnitLetter(char letter, int role, char& unitLetter, platform::DriveType& driveType) {
    unitLetter = 0;
    driveType = platform::DriveType::Unknown;
    // Discovery counts only drives that pass the supported-device check, so every letter list
    // describes a token this API drives.
    const DiscoveryResult scan = scanDrives([](char drive) {
        bool ok = false;
        return checkSupportedDevice(drive, ok) == 0 && ok;
    });
    // A count of zero or below means there is no token at all.
    if (scan.count <= 0) {
        return kLookupNoToken;
    }
    // The list is split per token, and the owner is the token with any non-zero letter equal to
    // `letter`, ignoring case.
    const auto tokens = splitLetterList(scan.letterList, static_cast<std::size_t>(scan.count));
    for (const auto& letters : tokens) {
        const bool owns = std::any_of(letters.begin(), letters.end(),
                                      [&](char l) { return l != 0 && upper(l) == upper(letter); });
        if (!owns) {
            continue;
        }
        // role picks a position in the owner's list. A role of -1 or one past the end leaves
        // letter 0 and type Unknown but still reports kLookupOk.
        if (role >= 0 && static_cast<std::size_t>(role) < letters.size()) {
            unitLetter = letters[static_cast<std::size_t>(role)];
            if (unitLetter != 0) {
                driveType = driveTypeOf(unitLetter);
            }
        }
        return kLookupOk;
    }
    return kLookupNotOnToken;
}

std::int32_t ExclusiveVolumeAccess(char volumeLetter, char entryLetter,
                                   const std::function<std::int32_t()>& work) {
    PhiApiState& state = apiState();
    // Without a host no volume can be opened, so the call reports busy before any work runs.
    if (!phiHasHost()) {
        return PHI_DEVICE_BUSY;  // no volume to open
    }
    auto& drives = phiHost().drives;
    const bool privileged = !state.notPrivileged;
    const bool hid = isHidMode(state.device.accessMode);
    platform::Handle volume = platform::kInvalidHandle;
    std::int32_t result = 0;
    std::exception_ptr pending;
    auto raise = [&](VolumeStep s) { result = static_cast<std::int32_t>(s); };

    // An exception on the way (out of memory) still unlocks and closes the volume below; it goes
    // on to the entry point's guard afterwards.
    try {
        do {
            // Unprivileged processes skip open, lock and dismount and run the work on the mounted
            // volume.
            if (privileged) {
                volume = openDrive(volumeLetter);
                if (!volume.valid()) {
                    raise(VolumeStep::OpenFailed);
                    break;
                }
                // Outside the HID modes the open handle becomes the device's access path, which
                // turns the volume controls on. In the HID modes the mode is left alone and the
                // controls are skipped.
                if (!hid) {
                    state.device.accessMode = AccessMode::OpenHandle;
                    state.device.handle = volume;
                }
                if (!retry(kLockAttempts,
                           [&] { return volumeControlsApply() ? drives.lockVolume(volume) : 0; })) {
                    raise(VolumeStep::LockFailed);
                    break;
                }
                if (!retry(kDismountAttempts,
                           [&] { return volumeControlsApply() ? drives.dismountVolume(volume) : 0; })) {
                    raise(VolumeStep::DismountFailed);
                    break;
                }
            }
            // The readiness wait does not gate the work; it runs whatever waitReady returns.
            waitReady();
            if (const auto w = work(); w != 0) {
                result = w;
                break;
            }
            // If the work succeeds but unlock fails, the result is marked UnlockFailed, which maps
            // to PHI_OK at the end.
            if (privileged && !retry(kUnlockAttempts, [&] {
                    return volumeControlsApply() ? drives.unlockVolume(volume) : 0;
                })) {
                raise(VolumeStep::UnlockFailed);
            }
        } while (false);
    } catch (...) {
        pending = std::current_exception();
        // The exception is held so the cleanup below runs first; this result is replaced by the
        // rethrow.
        result = PHI_PARTITION_FAILED;
    }

    // Unlock is retried after a failed lock, dismount or work, but not when the volume never
    // opened or unlock already used up its attempts.
    const bool stepBeforeLock = result == static_cast<std::int32_t>(VolumeStep::OpenFailed);
    const bool unlockStep = result == static_cast<std::int32_t>(VolumeStep::UnlockFailed);
    if (result != 0 && !stepBeforeLock && !unlockStep && privileged) {
        // Leave the volume usable even though the work failed; the result stays the failure.
        retry(kUnlockAttempts, [&] { return volumeControlsApply() ? drives.unlockVolume(volume) : 0; });
    }
    if (volume.valid()) {
        drives.close(volume);
    }
    // Outside the HID modes the entry letter becomes the target again, whatever the work pointed
    // at.
    if (!isHidMode(state.device.accessMode)) {
        targetDrive(entryLetter);
    }
    // The stored handle is reset after the close, so the device state never keeps a closed handle.
    state.device.handle = platform::kInvalidHandle;
    if (pending) {
        std::rethrow_exception(pending);
    }
    // When the unit answers after a failure, a sense read follows; its outcome does not change the
    // returned code.
    const std::int32_t ready = waitReady();
    if (ready == 0 && result != 0) {
        std::array<std::uint8_t, 32> sense{};
        readSense(sense);
    }

    // Step codes 240–242 become PHI_DEVICE_BUSY and 243 becomes PHI_OK. Any other value, including
    // the work's own failure, is returned unchanged.
    switch (result) {
        case static_cast<std::int32_t>(VolumeStep::OpenFailed):
        case static_cast<std::int32_t>(VolumeStep::LockFailed):
        case static_cast<std::int32_t>(VolumeStep::DismountFailed):
            return PHI_DEVICE_BUSY;
        case static_cast<std::int32_t>(VolumeStep::UnlockFailed):
            return PHI_OK;
        default:
            return result;
    }
}

}  // namespace vivev::phi::storage
