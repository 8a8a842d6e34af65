#include "phi/storage/format_partition.h"

#include <chrono>
#include <string>

#include "phi/bytes.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_commands.h"

namespace vivev::phi::storage {

std::int32_t DeviceSectorSink::writeSectors(std::uint32_t lba, std::span<const std::uint8_t> data) {
    return writeBlocks(lba, static_cast<std::uint16_t>(data.size() / kSectorSize), data.data(),
                       kSectorMultiplier);
}

std::int32_t DeviceSectorSink::clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    return storage::clearRange(unit, start, count);
}

std::uint32_t timeSeed() {
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace vivev::phi::storage

using namespace vivev::phi;
using namespace vivev::phi::storage;

extern "C" int32_t Phi_FormatPartition(char letter, const char* label, uint32_t labelLength) {
    PhiApiState& state = apiState();
    if (!state.initialised) {
        return PHI_NOT_INITIALISED;
    }
    if (!isAlphabetic(letter)) {
        return PHI_BAD_PARAMETER;
    }
    if (isHidMode(state.device.accessMode)) {
        return PHI_NOT_SUPPORTED;
    }
    if (labelLength != 0 && label == nullptr) {
        return PHI_BAD_PARAMETER;
    }
    // Only the first 11 characters up to a zero byte are used, so any length is safe to read from.
    const std::string labelText =
        labelLength == 0 ? std::string() : volumeLabelText(std::span<const char>(label, labelLength));

    bool supported = false;
    if (checkSupportedDevice(letter, supported) != 0) {
        return PHI_INFO_FAILED;
    }
    if (!supported) {
        return PHI_DEVICE_ERROR;
    }
    applyTargetRule(letter);
    readFamilyFlag();
    const bool newFamily = state.device.newFamily;

    std::uint8_t controllerState = 0;
    std::uint8_t detail = 0;
    if (queryState(controllerState, detail) != 0) {
        return PHI_INFO_FAILED;
    }
    if (controllerState != kReadyState) {
        return PHI_BAD_STATE;
    }
    std::uint32_t total = 0;
    if (readCapacitySectors(total) != 0) {
        return PHI_INFO_FAILED;
    }
    bool isProtected = false;
    if (queryWriteProtect(isProtected) != 0) {
        return PHI_INFO_FAILED;
    }
    if (isProtected) {
        return PHI_WRITE_PROTECTED;
    }
    InfoBuffer plainBlock;
    if (readInformation(currentTarget(), kPlainBlock, plainBlock) != 0) {
        return PHI_INFO_FAILED;
    }
    InfoBuffer rd;
    std::uint32_t alignment = 0;
    if (readInformation(currentTarget(), kRdPage, rd) == 0) {
        alignment = bytes::le16(rd, rd_page::kAlignmentUnit);
    }

    FatFormatOptions options;
    options.totalSectors = total;
    options.unit = plainBlock[plain_block::kUnitNumber];
    options.label = labelText;
    options.rangeClear = newFamily;
    options.alignmentUnit = alignment;
    options.flashGeometry = plainBlock[plain_block::kFlashGeometry];
    options.serialBase = timeSeed();
    // A unit the formatter cannot lay out (too small, no alignment unit for FAT32) is refused
    // before the volume is touched.
    FatLayout layout;
    if (computeLayout({total, alignment, options.flashGeometry}, layout) != LayoutStatus::Ok) {
        return PHI_PARTITION_FAILED;
    }

    return ExclusiveVolumeAccess(letter, letter, [&]() -> std::int32_t {
        DeviceSectorSink sink;
        if (formatFat(sink, options) != 0) {
            return PHI_PARTITION_FAILED;
        }
        if (newFamily) {
            refreshUnit(options.unit);
        } else {
            notifyMediaChanged();
        }
        return PHI_OK;
    });
}
