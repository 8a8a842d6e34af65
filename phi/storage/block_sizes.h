// The two block sizes of a token: 512-byte sectors of the disk unit and of every vendor write, and
// 2048-byte blocks of the CD-ROM unit.
#pragma once

#include <cstdint>

#include "phi/storage/phi_storage_api.h"

namespace vivev::phi::storage {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kCdBlockSize = PHI_CD_BLOCK_SIZE;
inline constexpr std::uint32_t kSectorsPerCdBlock = kCdBlockSize / kSectorSize;
static_assert(kCdBlockSize % kSectorSize == 0);

// Block multipliers of the block write: how many sectors one block of its count stands for.
inline constexpr std::uint32_t kSectorMultiplier = 1;
inline constexpr std::uint32_t kCdBlockMultiplier = kSectorsPerCdBlock;

}  // namespace vivev::phi::storage
