#include "phi/storage/cd_image.h"

#include <algorithm>

#include "phi/reads.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_commands.h"
#include "phi/transport.h"

namespace vivev::phi::storage {

std::int32_t sectorAlignedWrite(std::uint8_t unit, std::uint32_t first, std::uint32_t count,
                                const std::uint8_t* data, std::uint32_t chunk) {
    if (chunk == 0) {
        return transport::kBadArgument;
    }
    const std::uint64_t w = chunk;
    const std::uint64_t boundary = (first + w - 1) / w * w;
    const std::uint64_t head = std::min<std::uint64_t>(boundary - first, count);
    auto write = [&](std::uint64_t sector, std::uint64_t sectors, std::uint64_t fromSector) {
        return vendorWriteSectors(unit, static_cast<std::uint32_t>(sector),
                                  static_cast<std::uint32_t>(sectors), data + fromSector * 512);
    };
    if (head > 0) {
        if (const auto r = write(first, head, 0); r != 0) {
            return r;
        }
    }
    // Whole chunks go out as vendor sector writes too: the dedicated chunk write exists only on
    // the HID path, which never reaches this function.
    const std::uint64_t whole = (count - head) / w;
    for (std::uint64_t i = 0; i < whole; ++i) {
        if (const auto r = write(boundary + i * w, w, head + i * w); r != 0) {
            return r;
        }
    }
    if (const std::uint64_t tail = (count - head) % w; tail > 0) {
        return write(boundary + whole * w, tail, head + whole * w);
    }
    return 0;
}

}  // namespace vivev::phi::storage

using namespace vivev::phi;
using namespace vivev::phi::storage;

namespace {

constexpr std::uint32_t kSectorsPerBlock = kCdBlockSize / 512;

std::int32_t mapVendorWriteFailure() {
    std::uint16_t status = 0;
    std::uint16_t command = 0;
    readWriteStatus(status, command);
    if (command != kVendorWriteCommand) {
        return PHI_WRITE_FAILED;
    }
    switch (static_cast<WriteStatus>(status)) {
        case WriteStatus::NoLogin:
            return PHI_NO_DISK_LOGIN;
        case WriteStatus::DeviceError:
            return PHI_DEVICE_ERROR;
        case WriteStatus::OutOfRange:
            return PHI_OUT_OF_RANGE;
        default:
            return PHI_WRITE_FAILED;
    }
}

}  // namespace

extern "C" int32_t Phi_WriteBlockCDROM(char letter, uint32_t firstBlock, uint32_t blockCount,
                                       const uint8_t* data) {
    PhiApiState& state = apiState();
    if (!state.initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (isHidMode(state.device.accessMode)) {
        return PHI_NOT_SUPPORTED;
    }
    if (blockCount > PHI_CD_MAX_BLOCKS_PER_WRITE || !isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    applyTargetRule(letter);
    if (data == nullptr) {
        return PHI_BAD_PARAMETER;
    }
    if (!state.notPrivileged) {
        return writeBlocks(firstBlock, static_cast<std::uint16_t>(blockCount), data, kCdBlockMultiplier) == 0
                   ? PHI_OK
                   : PHI_WRITE_FAILED;
    }
    InfoBuffer rd;
    if (readInformation(currentTarget(), kRdPage, rd) != 0) {
        return PHI_INFO_FAILED;
    }
    const std::uint32_t chunk = rd[rd_page::kWriteChunk];
    // Sector numbers are 32-bit on this path; a chunk of 0 would never advance.
    const std::uint64_t endSector = (std::uint64_t{firstBlock} + blockCount) * kSectorsPerBlock;
    if (chunk == 0 || endSector > 0xFFFFFFFFull) {
        return PHI_BAD_PARAMETER;
    }
    if (sectorAlignedWrite(kAnyUnit, firstBlock * kSectorsPerBlock, blockCount * kSectorsPerBlock, data,
                           chunk) == 0) {
        return PHI_OK;
    }
    return mapVendorWriteFailure();
}

extern "C" int32_t Phi_SetDevice_MediaChanged(char letter) {
    if (!apiState().initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (!isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    bool supported = false;
    if (checkSupportedDevice(letter, supported) != 0) {
        return PHI_INFO_FAILED;
    }
    if (!supported) {
        return PHI_DEVICE_ERROR;
    }
    applyTargetRule(letter);
    notifyMediaChanged();  // the notice is advisory: the host re-reads the drive either way
    return PHI_OK;
}
