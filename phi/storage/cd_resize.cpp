#include "phi/storage/cd_resize.h"

#include <algorithm>
#include <array>
#include <vector>

#include "phi/bytes.h"
#include "phi/failure.h"
#include "phi/guard.h"
#include "phi/layout.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/storage/fat_format.h"
#include "phi/storage/format_partition.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_checks.h"
#include "phi/storage/storage_commands.h"

namespace vivev::phi::storage {
namespace {

// The head of a CD-ROM image that holds its volume descriptors: 64 KiB.
constexpr std::uint32_t kHeadSectors = 128;

bool knownInfoPage(const InfoBuffer& page) {
    return page[info_page::kMark] == info_page::kMarkValue &&
           std::equal(std::begin(info_page::kSignatureText), std::end(info_page::kSignatureText),
                      page.begin() + info_page::kSignature);
}

bool storableType(std::uint8_t type) {
    return type == kInfoTypeOlder || type == kInfoTypeCdAndDisk;
}

// Zeroes up to 64 KiB of CD-ROM blocks from `firstBlock` on the current target, staying inside a
// unit of `unitSectors`. A unit of fewer than 4 sectors gets a write of 0 blocks.
std::int32_t clearCdBlocks(std::uint32_t firstBlock, std::uint32_t unitSectors) {
    const std::uint64_t from = std::uint64_t{firstBlock} * kSectorsPerCdBlock;
    const std::uint64_t left = unitSectors > from ? unitSectors - from : 0;
    const auto sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kHeadSectors));
    const auto blocks = static_cast<std::uint16_t>(sectors * kSectorSize / kCdBlockSize);
    const std::vector<std::uint8_t> zeros(std::size_t{blocks} * kCdBlockSize, 0);
    return writeBlocks(firstBlock, blocks, zeros.empty() ? nullptr : zeros.data(), kCdBlockMultiplier);
}

}  // namespace

int setCdSize(std::uint32_t newCdSectors) {
    InfoBuffer page;
    if (readInformation(currentTarget(), kInfoPage, page) != 0) {
        return kSetCdReadFailed;
    }
    if (!knownInfoPage(page) || !storableType(page[info_page::kDeviceType])) {
        return kSetCdUnexpectedPage;
    }
    const auto stored = static_cast<std::uint32_t>(storedCdSectors(newCdSectors));
    for (std::size_t i = 0; i < 4; ++i) {
        page[info_page::kCdSize + i] = static_cast<std::uint8_t>(stored >> (24 - 8 * i));
    }
    return writeInfoPage(page) == 0 ? kSetCdOk : kSetCdWriteFailed;
}

}  // namespace vivev::phi::storage

using namespace vivev::phi;
using namespace vivev::phi::storage;

namespace {

constexpr std::string_view kResizeEntry = "Phi_ResizeCDPartition";

std::int32_t resizeCdPartition(char letter, uint32_t newCdSectors) {
    PhiApiState& state = apiState();
    if (!state.initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (isHidMode(state.device.accessMode)) {
        return PHI_NOT_SUPPORTED;
    }
    if (!isAlphabetic(letter) || newCdSectors == 0) {
        return PHI_BAD_PARAMETER;
    }
    bool newFamily = false;
    if (const auto r = requireSupportedToken(kResizeEntry, letter); r != 0) {
        return r;
    }
    newFamily = readNewFamily();

    // Everything that could refuse the new boundary is checked before anything is written: only
    // a device whose "INFO" page can take the CD-ROM size is accepted (type 21; the layout table
    // also lists 28, but its page cannot be stored, and a disk reformatted for a boundary the
    // controller never applies would be lost for nothing). A failed read leaves the page zero,
    // which no check below accepts.
    InfoBuffer infoPage;
    readInformation(currentTarget(), kInfoPage, infoPage);
    const std::uint8_t deviceType = infoPage[info_page::kDeviceType];
    if (deviceType != kInfoTypeCdAndDisk || !knownInfoPage(infoPage)) {
        return failStep(kResizeEntry, "INFO page: device type cannot be resized", deviceType,
                        PHI_DEVICE_ERROR);
    }
    const auto layout = lookupLayout(deviceType, newFamily);
    if (!layout || layout->cdRom < 0) {
        return failStep(kResizeEntry, "lookupLayout: no CD-ROM unit", deviceType, PHI_DEVICE_ERROR);
    }

    char cdLetter = 0;
    char diskLetter = 0;
    if (const auto r = requireUnitLetter(kResizeEntry, letter, layout->cdRom,
                                         vivev::platform::DriveType::CdRom, cdLetter);
        r != 0) {
        return r;
    }
    if (const auto r = requireUnitLetter(kResizeEntry, letter, layout->otherDisk,
                                         vivev::platform::DriveType::Removable, diskLetter);
        r != 0) {
        return r;
    }
    const auto diskUnit = static_cast<std::uint8_t>(layout->otherDisk);

    applyTargetRule(letter);
    if (const auto r = requireReadyController(kResizeEntry); r != 0) {
        return r;
    }
    // The flash geometry of the plain block picks the cluster size; without it the format would
    // go on with a hint of 0.
    InfoBuffer plainBlock;
    if (const auto r = readPlainBlock(kResizeEntry, plainBlock); r != 0) {
        return r;
    }
    const std::uint8_t flashGeometry = plainBlock[plain_block::kFlashGeometry];

    std::uint32_t cdSectors = 0;
    std::uint32_t diskSectors = 0;
    targetDrive(cdLetter);
    if (const auto r = readCapacity(kResizeEntry, "CD-ROM unit", cdSectors); r != 0) {
        return r;
    }
    targetDrive(diskLetter);
    if (const auto r = readCapacity(kResizeEntry, "disk unit", diskSectors); r != 0) {
        return r;
    }
    if (const auto r = requireWritable(kResizeEntry); r != 0) {
        return r;
    }
    InfoBuffer rd;
    if (const auto r = readInformation(currentTarget(), kRdPage, rd); r != 0) {
        return failStep(kResizeEntry, "readInformation (RD page)", r, PHI_INFO_FAILED);
    }
    if (rd[rd_page::kMark] != rd_page::kMarkValue) {
        return failStep(kResizeEntry, "RD page: wrong mark", rd[rd_page::kMark], PHI_INFO_FAILED);
    }
    const std::uint64_t granule = bytes::le16(rd, rd_page::kAlignmentUnit);
    if (granule == 0) {
        // A device without a granule cannot place a boundary.
        return failStep(kResizeEntry, "RD page: no alignment unit", 0, PHI_INFO_FAILED);
    }

    // The controller rounds the stored size up to 1 MiB; the disk gets what is left of that, so
    // the file system is formatted for the size the disk unit will really have.
    const std::uint64_t total = std::uint64_t{cdSectors} + diskSectors;
    const std::uint64_t newCd = (newCdSectors + granule - 1) / granule * granule;
    const std::uint64_t stored = storedCdSectors(newCd);
    if (newCd == 0 || stored > 0xFFFFFFFFull || stored + granule > total) {
        return PHI_BAD_PARAMETER;
    }
    const auto newDisk = static_cast<std::uint32_t>(total - stored);

    FatFormatOptions options;
    options.totalSectors = newDisk;
    options.unit = diskUnit;
    options.rangeClear = newFamily;
    options.alignmentUnit = static_cast<std::uint32_t>(granule);
    options.flashGeometry = flashGeometry;
    options.serialBase = timeSeed();
    // The new file system is written into the disk unit as it is now; refuse a layout that does
    // not fit it before anything is written.
    FatLayout fat;
    if (const auto status = computeLayout({newDisk, options.alignmentUnit, flashGeometry}, fat);
        status != LayoutStatus::Ok) {
        return failStep(kResizeEntry, "computeLayout", static_cast<std::int32_t>(status),
                        PHI_PARTITION_FAILED);
    }
    if (formatFootprint(fat, newFamily) > diskSectors) {
        return failStep(kResizeEntry, "computeLayout: file system larger than the disk unit", 0,
                        PHI_PARTITION_FAILED);
    }

    // Clear the image's head, and the place where the CD-ROM partition will start after the
    // re-attach when that lies inside the present CD-ROM unit (a smaller CD-ROM partition).
    targetDrive(cdLetter);
    if (const auto r = clearCdBlocks(0, cdSectors); r != 0) {
        return failStep(kResizeEntry, "writeBlocks (CD-ROM head)", r, PHI_WRITE_FAILED);
    }
    if (newDisk > diskSectors && (newDisk - diskSectors) < cdSectors) {
        if (const auto r = clearCdBlocks((newDisk - diskSectors) / kSectorsPerCdBlock, cdSectors); r != 0) {
            return failStep(kResizeEntry, "writeBlocks (new CD-ROM start)", r, PHI_WRITE_FAILED);
        }
    }

    const std::int32_t result = ExclusiveVolumeAccess(diskLetter, letter, [&]() -> std::int32_t {
        if (state.notPrivileged) {
            targetDrive(diskLetter);
        }
        DeviceSectorSink sink;
        if (const auto r = formatFat(sink, options); r != 0) {
            return failStep(kResizeEntry, "formatFat", r, PHI_PARTITION_FAILED);
        }
        // A larger CD-ROM partition will start inside today's disk unit: clear its head there.
        if (newDisk < diskSectors) {
            const std::uint32_t count = std::min(diskSectors - newDisk, kHeadSectors);
            const std::vector<std::uint8_t> zeros(std::size_t{count} * kSectorSize, 0);
            if (const auto r =
                    writeBlocks(newDisk, static_cast<std::uint16_t>(count), zeros.data(), kSectorMultiplier);
                r != 0) {
                return failStep(kResizeEntry, "writeBlocks (new CD-ROM start in the disk unit)", r,
                                PHI_PARTITION_FAILED);
            }
        }
        refreshUnit(diskUnit);
        return PHI_OK;
    });
    if (result != 0) {
        if (lastFailedStep(kResizeEntry) == nullptr) {
            failStep(kResizeEntry, "ExclusiveVolumeAccess", result, result);
        }
        return result;
    }
    if (const int r = setCdSize(static_cast<std::uint32_t>(newCd)); r != kSetCdOk) {
        return failStep(kResizeEntry, "setCdSize", r, PHI_SET_PARTITION_FAILED);
    }
    return PHI_OK;
}

}  // namespace

extern "C" int32_t Phi_ResizeCDPartition(char letter, uint32_t newCdSectors) {
    clearFailedStep();
    return guarded(PHI_PARTITION_FAILED, [&] { return resizeCdPartition(letter, newCdSectors); });
}
