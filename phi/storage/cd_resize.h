// Moving the boundary between the CD-ROM and the disk partition.
#pragma once

#include <cstdint>

namespace vivev::phi::storage {

// Results of setCdSize.
inline constexpr int kSetCdOk = 0;
inline constexpr int kSetCdReadFailed = 1;
inline constexpr int kSetCdWriteFailed = 2;
inline constexpr int kSetCdUnexpectedPage = 3;

// Device types whose "INFO" page this program knows how to store a CD-ROM size into.
inline constexpr std::uint8_t kInfoTypeOlder = 13;
inline constexpr std::uint8_t kInfoTypeCdAndDisk = 21;

// Controller granule of the stored CD-ROM size: 1 MiB.
inline constexpr std::uint32_t kStoredCdGranule = 2048;

// The CD-ROM size the controller stores (and applies at the next attach) for a new size.
constexpr std::uint64_t storedCdSectors(std::uint64_t newCdSectors) {
    return (newCdSectors + kStoredCdGranule - 1) / kStoredCdGranule * kStoredCdGranule;
}

// Stores the CD-ROM size in the "INFO" page of the current target.
int setCdSize(std::uint32_t newCdSectors);

}  // namespace vivev::phi::storage
