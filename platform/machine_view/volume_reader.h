#pragma once
// Reads what a file system says about itself straight from the medium: total and free space and
// the label of a FAT12/16/32 volume (bare or behind an MBR) and of an ISO 9660 volume. Every field
// read from the medium is checked, so a damaged or hostile image gives an error, not a crash.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace vivev::platform::sim {

// Reads `out.size()` bytes from byte offset `offset` of the device.
using ReadBytes = std::function<ErrorCode(std::uint64_t offset, std::span<std::uint8_t> out)>;

// A byte range of the volume.
struct VolumeExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct VolumeInfo {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::u16string label;
    // Where the volume sits on the device, and the ranges of it that hold anything (file-system
    // structures and allocated data, relative to volumeOffset): enough to make a copy of the volume
    // without reading its free space.
    std::uint64_t volumeOffset = 0;
    std::uint64_t volumeBytes = 0;
    std::vector<VolumeExtent> usedExtents;
};

// Unrecognised contents give err::kUnrecognizedVolume; read failures pass through.
ErrorCode readFatVolume(const ReadBytes& read, std::uint64_t deviceBytes, VolumeInfo& out);
ErrorCode readIsoVolume(const ReadBytes& read, std::uint64_t deviceBytes, VolumeInfo& out);

}  // namespace vivev::platform::sim
