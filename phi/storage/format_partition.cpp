/*
 * Exports Phi_FormatPartition, which resets the failure record and runs formatPartition under
 * guarded. formatPartition checks its arguments and the token in a fixed order, and each check
 * returns its own nonzero code at once. It gathers the unit size, plain information block and
 * alignment unit into FatFormatOptions and computes the layout before any write. Only then does it
 * take exclusive volume access, format through DeviceSectorSink, which forwards to the block-write
 * and range-clear commands, and report the changed volume.
 */
#include "phi/storage/format_partition.h"

#include <chrono>
#include <string>

#include "phi/bytes.h"
#include "phi/failure.h"
#include "phi/guard.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_checks.h"
#include "phi/storage/storage_commands.h"

namespace vivev::phi::storage {

std::int32_t DeviceSectorSink::writeSectors(std::uint32_t lba, std::span<const std::uint8_t> data) {
    // Callers pass whole sectors. The count is cast to 16 bits, so one call must stay below 65536
    // sectors.
    return writeBlocks(lba, static_cast<std::uint16_t>(data.size() / kSectorSize), data.data(),
                       kSectorMultiplier);
}

std::int32_t DeviceSectorSink::clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    // The qualified name reaches the namespace function, not this member.
    return storage::clearRange(unit, start, count);
}

std::uint32_t timeSeed() {
    // Clock ticks since the epoch, in the clock's own period, cut to their low 32 bits; serialBase
    // takes this value.
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace vivev::phi::storage

using namespace vivev::phi;
using namespace vivev::phi::storage;

namespace {

constexpr std::string_view kFormatEntry = "Phi_FormatPartition";

std::int32_t formatPartition(char letter, const char* label, uint32_t labelLength) {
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
    // A null label is accepted only with length 0, which gives the empty label.
    if (labelLength != 0 && label == nullptr) {
        return PHI_BAD_PARAMETER;
    }
    // Only the first 11 characters up to a zero byte are used, so any length is safe to read from.
    const std::string labelText =
        labelLength == 0 ? std::string() : volumeLabelText(std::span<const char>(label, labelLength));

    bool newFamily = false;
    std::uint32_t total = 0;
    InfoBuffer plainBlock;
    if (const auto r = requireSupportedToken(kFormatEntry, letter); r != 0) {
        return r;
    }
    // Read after the token check. It chooses range clearing in formatFat and, after success,
    // refreshUnit over notifyMediaChanged.
    newFamily = readNewFamily();
    if (const auto r = requireReadyController(kFormatEntry); r != 0) {
        return r;
    }
    if (const auto r = readCapacity(kFormatEntry, "unit", total); r != 0) {
        return r;
    }
    if (const auto r = requireWritable(kFormatEntry); r != 0) {
        return r;
    }
    if (const auto r = readPlainBlock(kFormatEntry, plainBlock); r != 0) {
        return r;
    }
    InfoBuffer rd;
    std::uint32_t alignment = 0;
    // A failed read leaves alignment at 0. FAT12/16 units ignore it; FAT32 units are then refused
    // with BadAlignment.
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
    // The LayoutStatus value becomes the detail code of the failed step. formatFat lays out again
    // from the same options.
    if (const auto status = computeLayout({total, alignment, options.flashGeometry}, layout);
        status != LayoutStatus::Ok) {
        return failStep(kFormatEntry, "computeLayout", static_cast<std::int32_t>(status),
                        PHI_PARTITION_FAILED);
    }

    const std::int32_t result = ExclusiveVolumeAccess(letter, letter, [&]() -> std::int32_t {
        DeviceSectorSink sink;
        if (const auto r = formatFat(sink, options); r != 0) {
            return failStep(kFormatEntry, "formatFat", r, PHI_PARTITION_FAILED);
        }
        if (newFamily) {
            refreshUnit(options.unit);
        } else {
            notifyMediaChanged();
        }
        return PHI_OK;
    });
    // A step recorded inside the callback is kept. Only a failure from ExclusiveVolumeAccess
    // itself gets its own entry.
    if (result != 0 && lastFailedStep(kFormatEntry) == nullptr) {
        failStep(kFormatEntry, "ExclusiveVolumeAccess", result, result);
    }
    return result;
}

}  // namespace

extern "C" int32_t Phi_FormatPartition(char letter, const char* label, uint32_t labelLength) {
    // Cleared first, so lastFailedStep sees only steps of this call; guarded falls back to
    // PHI_PARTITION_FAILED.
    clearFailedStep();
    return guarded(PHI_PARTITION_FAILED, [&] { return formatPartition(letter, label, labelLength); });
}
