/*
 * Turns a unit's sector count into a FAT layout without touching a device. computeLayout picks the
 * type by size and fills the FatLayout through either the FAT12/16 path or the FAT32 path, and
 * each path writes `out` only after all of its checks pass. The FAT12/16 path puts the partition
 * after one 32-sector track, doubles the cluster size until the nominal cluster count fits the
 * type's limit, and pads the reserved region. The FAT32 path takes the larger of the table and
 * flash cluster sizes, refines the FAT size, and pads the reserved region to the alignment unit.
 */
#include "phi/storage/fat_layout.h"

#include <algorithm>
#include <array>

namespace vivev::phi::storage {
namespace {

// Largest cluster size that the doubling loop and the size table give, in sectors.
constexpr std::uint32_t kMaxSectorsPerCluster = 128;
// The reserved count goes into the boot sector's 16-bit field, so larger values are refused.
constexpr std::uint32_t kMaxReservedSectors = 0xFFFF;
// Refinement rounds of the FAT32 FAT size; it settles in two or three.
constexpr int kFatSizeRounds = 10;

// One size-table row: partitions with fewer than `below` sectors get `sectorsPerCluster`. Rows are
// scanned in ascending order and the first match wins.
struct TableRow {
    std::uint32_t below;
    std::uint32_t sectorsPerCluster;
};
constexpr std::array<TableRow, 8> kFat32ClusterTable{{
    {131072, 1},
    {262144, 2},
    {524288, 4},
    {16777216, 8},
    {33554432, 16},
    {67108864, 32},
    {134217728, 64},
    {268435456, 128},
}};

// Indexed by the low nibble of the flash geometry byte; flashClusterSectors divides the entry by a
// factor that the high nibble picks.
constexpr std::array<std::uint32_t, 16> kFlashBase{16,  32, 16, 32, 64, 16,  32, 64,
                                                   128, 32, 32, 64, 64, 128, 16, 16};

LayoutStatus layoutFat12Or16(FatType type, std::uint32_t total, FatLayout& out) {
    if (total <= kSmallPartitionStart) {
        return LayoutStatus::TooSmall;
    }
    const std::uint32_t partition = total - kSmallPartitionStart;
    const std::uint32_t limit = type == FatType::Fat12 ? kFat12ClusterLimit : kFat16ClusterLimit;
    // Rounded-up quotient, so any power of two at or above it keeps partition / spc at or below
    // the limit.
    const std::uint32_t need = (partition + limit - 1) / limit;
    std::uint32_t spc = 1;
    while (spc < need && spc < kMaxSectorsPerCluster) {
        spc *= 2;
    }
    // Cluster count as if the whole partition were data. It overstates the real count, so a FAT
    // sized from it is never too small.
    const std::uint64_t nominal = partition / spc;
    // FAT12 entries take 1.5 bytes and FAT16 entries 2, each with two reserved entries. Example,
    // 100000-sector unit: partition 99968, need 2, spc 2, nominal 49984, FAT16 fat = (49984 + 257)
    // / 256 = 196.
    const std::uint64_t fat =
        type == FatType::Fat12 ? ((nominal + 2) * 3 + 1023) / 1024 : (nominal + 257) / 256;
    // 2..9 sectors, so that the data area starts on a multiple of 8 sectors.
    const std::uint64_t reserved = 9 - ((kRootDirSectors + 2 * fat + 1) % 8);
    // Continuing the example: (32 + 392 + 1) % 8 = 1 gives 8 reserved sectors and overhead 432.
    // The data area starts at absolute sector 32 + 8 + 392 + 32 = 464, a multiple of 8, with
    // (99968 - 432) / 2 = 49768 clusters.
    const std::uint64_t overhead = reserved + 2 * fat + kRootDirSectors;
    // The second test rejects a data area smaller than one cluster.
    if (partition <= overhead || (partition - overhead) / spc == 0) {
        return LayoutStatus::TooSmall;
    }
    out.type = type;
    out.chs = chsGeometry(total);
    out.totalSectors = total;
    out.partitionStart = kSmallPartitionStart;
    out.partitionSectors = partition;
    out.sectorsPerCluster = spc;
    out.reservedSectors = static_cast<std::uint32_t>(reserved);
    out.fatSectors = static_cast<std::uint32_t>(fat);
    out.rootSectors = kRootDirSectors;
    out.clusters = static_cast<std::uint32_t>((partition - overhead) / spc);
    return LayoutStatus::Ok;
}

// One FAT32 FAT copy holds 128 four-byte entries per sector plus the two reserved entries. The
// first estimate ignores the FATs. Each round subtracts both copies and recounts, stopping once
// the size no longer falls, and the result is rounded up to a multiple of 8.
std::uint64_t fat32FatSectors(std::uint64_t partition, std::uint64_t spc) {
    const std::uint64_t usable = partition - kFat32MinReserved;
    std::uint64_t fat = ((usable + spc - 1) / spc + 129) / 128;
    for (int i = 0; i < kFatSizeRounds; ++i) {
        const std::uint64_t next = ((usable - 2 * fat) / spc + 129) / 128;
        if (next >= fat) {
            break;
        }
        fat = next;
    }
    return (fat + 7) / 8 * 8;
}

LayoutStatus layoutFat32(const LayoutInput& in, FatLayout& out) {
    if (in.alignmentUnit == 0) {
        return LayoutStatus::BadAlignment;
    }
    const std::uint32_t total = in.totalSectors;
    const std::uint32_t partition = total - kFat32PartitionStart;  // total is at least 2 GiB here
    const std::uint32_t tableSpc = fat32TableClusterSectors(partition);
    // The flash size can only raise the cluster size, and the halving below never goes under
    // tableSpc.
    std::uint32_t spc = std::max(tableSpc, flashClusterSectors(in.flashGeometry));
    const std::uint64_t align = in.alignmentUnit;
    for (;;) {
        const std::uint64_t fat = fat32FatSectors(partition, spc);
        const std::uint64_t fatsEnd = kFat32PartitionStart + 2 * fat;
        // Example: partition 4186240 with spc 8 gives a 4088-sector FAT, so fatsEnd = 8064 + 8176
        // = 16240. With an alignment unit of 8192, aligned = 16384, reserved = 16384 - 16240 - 8 =
        // 136, and the root cluster sits at 16376.
        const std::uint64_t aligned = (fatsEnd + align - 1) / align * align;
        // Cluster 2 (the root) sits just before the aligned boundary, so every later cluster is
        // aligned. A gap too narrow for the boot region and its backup moves the boundary on by
        // whole units, never shrinking the reserved region below them.
        std::int64_t reserved = static_cast<std::int64_t>(aligned) - static_cast<std::int64_t>(fatsEnd) -
                                static_cast<std::int64_t>(spc);
        // The gap is negative when spc is larger than the space left up to the boundary; each
        // round adds one whole unit.
        while (reserved < static_cast<std::int64_t>(kFat32MinReserved)) {
            reserved += static_cast<std::int64_t>(align);
        }
        if (reserved > static_cast<std::int64_t>(kMaxReservedSectors)) {
            return LayoutStatus::ReservedOverflow;
        }
        const std::uint64_t overhead = static_cast<std::uint64_t>(reserved) + 2 * fat;
        if (partition <= overhead) {
            return LayoutStatus::TooSmall;
        }
        // Continuing the example: (4186240 - 8312) / 8 = 522241 clusters, well above the FAT16
        // limit.
        const std::uint64_t clusters = (partition - overhead) / spc;
        // Below this count every other system takes the volume for FAT16; a large flash cluster
        // gives way to the table's size first.
        if (clusters < kFat16ClusterLimit && spc > tableSpc) {
            // A smaller cluster changes the FAT size, so the next round recomputes everything.
            spc /= 2;
            continue;
        }
        if (clusters < kFat16ClusterLimit) {
            return LayoutStatus::TooSmall;
        }
        out.type = FatType::Fat32;
        out.chs = chsGeometry(total);
        out.totalSectors = total;
        out.partitionStart = kFat32PartitionStart;
        out.partitionSectors = partition;
        out.sectorsPerCluster = spc;
        out.reservedSectors = static_cast<std::uint32_t>(reserved);
        out.fatSectors = static_cast<std::uint32_t>(fat);
        out.rootSectors = spc;
        out.clusters = static_cast<std::uint32_t>(clusters);
        return LayoutStatus::Ok;
    }
}

}  // namespace

ChsGeometry chsGeometry(std::uint32_t totalSectors) {
    ChsGeometry g;
    // Example: 100000 sectors give 16 heads and 100000 / 32 / 16 = 195 cylinders; sectors beyond
    // whole cylinders are dropped.
    g.heads = totalSectors <= kSmallFat16Sectors ? 2 : 16;
    g.cylinders = totalSectors / g.sectorsPerTrack / g.heads;
    return g;
}

FatType chooseFatType(std::uint32_t totalSectors) {
    if (totalSectors >= kFat32MinSectors) {
        return FatType::Fat32;
    }
    if (totalSectors >= kFat16MinSectors) {
        return FatType::Fat16;
    }
    return FatType::Fat12;
}

std::uint32_t flashClusterSectors(std::uint8_t geometryByte) {
    // Example: 0x23 takes entry 3 (32) and divides by 4 for high nibble 2, giving 8. High nibbles
    // 4 and 7 to 15 leave the entry undivided.
    const std::uint32_t base = kFlashBase[geometryByte & 0x0F];
    const std::uint32_t high = geometryByte >> 4;
    std::uint32_t divisor = 1;
    if (high <= 3) {
        divisor = 4;
    } else if (high == 5 || high == 6) {
        divisor = 2;
    }
    return base / divisor;
}

std::uint32_t fat32TableClusterSectors(std::uint32_t partitionSectors) {
    for (const auto& row : kFat32ClusterTable) {
        if (partitionSectors < row.below) {
            return row.sectorsPerCluster;
        }
    }
    // A partition at or above the last bound gets the largest cluster.
    return kMaxSectorsPerCluster;
}

// The unit size alone fixes the type. The FAT32 path may shrink clusters but never falls back to
// FAT16; it returns TooSmall instead.
LayoutStatus computeLayout(const LayoutInput& in, FatLayout& out) {
    const FatType type = chooseFatType(in.totalSectors);
    if (type == FatType::Fat32) {
        return layoutFat32(in, out);
    }
    return layoutFat12Or16(type, in.totalSectors, out);
}

}  // namespace vivev::phi::storage
