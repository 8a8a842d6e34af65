/*
 * Writes a CD-ROM image to a token and tells the host about a media change, behind two extern C
 * entry points. Each entry point clears the failed-step record and then runs its worker through
 * guarded with its own result code. In a privileged process the image goes out as CD-ROM block
 * writes. Otherwise the RD page supplies a chunk size, and sectorAlignedWrite splits the range
 * into vendor sector writes. When one of those fails, the result comes from the device's write
 * status.
 */
#include "phi/storage/cd_image.h"

#include <algorithm>

#include "phi/failure.h"
#include "phi/guard.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_checks.h"
#include "phi/storage/storage_commands.h"
#include "phi/transport.h"

namespace vivev::phi::storage {

std::int32_t sectorAlignedWrite(std::uint8_t unit, std::uint32_t first, std::uint32_t count,
                                const std::uint8_t* data, std::uint32_t chunk) {
    if (chunk == 0) {
        return transport::kBadArgument;
    }
    const std::uint64_t w = chunk;
    // boundary is first rounded up to a multiple of the chunk. With first 10 and chunk 8 it is 16,
    // so the head covers sectors 10..15, or fewer when count is smaller.
    const std::uint64_t boundary = (first + w - 1) / w * w;
    const std::uint64_t head = std::min<std::uint64_t>(boundary - first, count);
    auto write = [&](std::uint64_t sector, std::uint64_t sectors, std::uint64_t fromSector) {
        // fromSector counts 512-byte sectors from the start of data, and sector is the absolute
        // sector on the unit.
        return vendorWriteSectors(unit, static_cast<std::uint32_t>(sector),
                                  static_cast<std::uint32_t>(sectors), data + fromSector * kSectorSize);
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
    // Example: first 10, count 27 and chunk 8 give a head of 6, whole chunks at 16 and 24, and a
    // tail of 5 sectors at 32..36 taken from data sector 22 on.
    if (const std::uint64_t tail = (count - head) % w; tail > 0) {
        return write(boundary + whole * w, tail, head + whole * w);
    }
    return 0;
}

}  // namespace vivev::phi::storage

using namespace vivev::phi;
using namespace vivev::phi::storage;

namespace {

std::int32_t mapVendorWriteFailure() {
    std::uint16_t status = 0;
    std::uint16_t command = 0;
    // The device reports its last status together with the command that status belongs to. A
    // status for some other command says nothing about this write, so it falls back to the generic
    // failure.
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

constexpr std::string_view kWriteEntry = "Phi_WriteBlockCDROM";
constexpr std::string_view kMediaChangedEntry = "Phi_SetDevice_MediaChanged";

std::int32_t writeBlockCdRom(char letter, uint32_t firstBlock, uint32_t blockCount, const uint8_t* data) {
    PhiApiState& state = apiState();
    if (!state.initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (isHidMode(state.device.accessMode)) {
        return PHI_NOT_SUPPORTED;
    }
    // Count and letter are checked before the target rule, so a bad letter never changes the
    // target. The null data check comes after it, so a null buffer with a good letter still
    // retargets.
    if (blockCount > PHI_CD_MAX_BLOCKS_PER_WRITE || !isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    applyTargetRule(letter);
    if (data == nullptr) {
        return PHI_BAD_PARAMETER;
    }
    if (!state.notPrivileged) {
        // Privileged road: the count goes out as 16 bits of CD-ROM blocks, and the multiplier
        // turns each block into its sectors.
        const auto r =
            writeBlocks(firstBlock, static_cast<std::uint16_t>(blockCount), data, kCdBlockMultiplier);
        return r == 0 ? PHI_OK : failStep(kWriteEntry, "writeBlocks", r, PHI_WRITE_FAILED);
    }
    InfoBuffer rd;
    if (const auto r = readInformation(currentTarget(), kRdPage, rd); r != 0) {
        return failStep(kWriteEntry, "readInformation (RD page)", r, PHI_INFO_FAILED);
    }
    const std::uint32_t chunk = rd[rd_page::kWriteChunk];
    // Sector numbers are 32-bit on this path; a chunk of 0 would never advance.
    const std::uint64_t endSector = (std::uint64_t{firstBlock} + blockCount) * kSectorsPerCdBlock;
    if (chunk == 0 || endSector > 0xFFFFFFFFull) {
        return PHI_BAD_PARAMETER;
    }
    // Blocks become sectors here. With 2048-byte blocks, block 3 starts at sector 12, and 5 blocks
    // are 20 sectors.
    const auto r = sectorAlignedWrite(kAnyUnit, firstBlock * kSectorsPerCdBlock,
                                      blockCount * kSectorsPerCdBlock, data, chunk);
    // The API code is derived from the write status that is read after the failed write.
    return r == 0 ? PHI_OK : failStep(kWriteEntry, "vendorWriteSectors", r, mapVendorWriteFailure());
}

std::int32_t setMediaChanged(char letter) {
    if (!apiState().initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (!isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    // A refusal from requireSupportedToken is returned as it came, so no notice is sent for that
    // letter.
    if (const auto r = requireSupportedToken(kMediaChangedEntry, letter); r != 0) {
        return r;
    }
    notifyMediaChanged();  // the notice is advisory: the host re-reads the drive either way
    return PHI_OK;
}

}  // namespace

extern "C" int32_t Phi_WriteBlockCDROM(char letter, uint32_t firstBlock, uint32_t blockCount,
                                       const uint8_t* data) {
    // The failed-step record is cleared before the worker runs, so steps recorded by failStep come
    // from this call.
    clearFailedStep();
    return guarded(PHI_WRITE_FAILED, [&] { return writeBlockCdRom(letter, firstBlock, blockCount, data); });
}

extern "C" int32_t Phi_SetDevice_MediaChanged(char letter) {
    clearFailedStep();
    return guarded(PHI_INFO_FAILED, [&] { return setMediaChanged(letter); });
}
