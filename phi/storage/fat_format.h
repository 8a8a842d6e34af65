// The FAT formatter: writes an MBR with one partition, the boot region, two FATs and an empty root
// directory (holding only the volume label) onto a unit through a sector sink. Pure logic: the
// sink stands for the device, an image file or a test double.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "phi/storage/fat_layout.h"

namespace vivev::phi::storage {

// Where the formatter's sectors go. Results are transport results: 0 success, anything else a
// failure that ends the format.
class ISectorSink {
public:
    virtual ~ISectorSink() = default;
    // Writes data.size() / 512 whole sectors at lba.
    virtual std::int32_t writeSectors(std::uint32_t lba, std::span<const std::uint8_t> data) = 0;
    // Zeroes `count` sectors from `start` without sending them (controllers of the new family).
    virtual std::int32_t clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) = 0;
};

// The formatter refused the unit's size before writing anything.
inline constexpr std::int32_t kFormatLayoutRefused = -1000;

// Zero areas go out in chunks of this many sectors, from one buffer.
inline constexpr std::uint32_t kChunkSectors = 64;
inline constexpr std::size_t kLabelLength = 11;
// A label starting with this text stands for "no label".
inline constexpr std::string_view kNoLabelMarker = "UNKNOW_X";

// The label as the volume stores it: the bytes up to the first zero byte, at most 11 of them,
// with characters that a FAT name may not hold replaced by underscores.
std::string volumeLabelText(std::span<const char> labelBytes);
// Whether a volume-label entry is written for this label.
bool hasLabelEntry(std::string_view label);

struct FatFormatOptions {
    std::uint32_t totalSectors = 0;   // the whole unit, sectors
    std::uint8_t unit = 0;            // unit byte of the range clear
    std::string_view label;           // as returned by volumeLabelText
    bool rangeClear = false;          // the controller clears ranges itself (new family)
    std::uint32_t alignmentUnit = 0;  // FAT32 data-area granule, sectors
    std::uint8_t flashGeometry = 0;   // FAT32 cluster size hint
    std::uint32_t serialBase = 0;     // volume serial number source
};

// Computes the layout and writes FATs and root directory, then the MBR track, then the boot
// region. Returns 0, kFormatLayoutRefused (nothing written), or the first failing sink result.
std::int32_t formatFat(ISectorSink& sink, const FatFormatOptions& options);

// One past the last sector formatFat writes or clears on a unit with this layout.
std::uint32_t formatFootprint(const FatLayout& layout, bool rangeClear);

// Writes both FAT copies (each starting with the media and end-of-chain entries) and the root
// directory with the label entry, if any.
std::int32_t writeFatTables(ISectorSink& sink, const FatLayout& layout, std::uint8_t unit,
                            std::string_view label, bool rangeClear);

}  // namespace vivev::phi::storage
