// FAT geometry as a pure computation: which FAT a unit gets, its CHS geometry, and where the
// boot region, FATs, root directory and data area lie. Nothing here touches a device.
#pragma once

#include <cstdint>

namespace vivev::phi::storage {

enum class FatType : std::uint8_t { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

// Size limits that choose the FAT, in 512-byte sectors of the whole unit.
inline constexpr std::uint32_t kFat32MinSectors = 0x400000;  // 2 GiB
inline constexpr std::uint32_t kFat16MinSectors = 32680;
// Above this many sectors a FAT16 volume keeps its size in the 32-bit field.
inline constexpr std::uint32_t kSmallFat16Sectors = 65536;

// Cluster counts that define each FAT type; a volume's count must lie in its type's range or
// other systems read it as a different type.
inline constexpr std::uint32_t kFat12ClusterLimit = 4085;
inline constexpr std::uint32_t kFat16ClusterLimit = 65525;

inline constexpr std::uint32_t kSmallPartitionStart = 32;    // FAT12/16: after one 32-sector track
inline constexpr std::uint32_t kFat32PartitionStart = 8064;  // FAT32: 4 MiB less one track
inline constexpr std::uint32_t kMbrTrackSectors = 32;
inline constexpr std::uint32_t kRootEntries = 512;
inline constexpr std::uint32_t kRootDirSectors = kRootEntries / 16;
// FAT32 boot region: boot sector, FSInfo, third boot sector and five spare sectors, then the
// same eight again as the backup.
inline constexpr std::uint32_t kFat32BootRegionSectors = 8;
inline constexpr std::uint32_t kFat32BackupBootSector = 8;
inline constexpr std::uint32_t kFat32MinReserved = 2 * kFat32BootRegionSectors;
inline constexpr std::uint32_t kFat32RootCluster = 2;

struct ChsGeometry {
    std::uint32_t sectorsPerTrack = 32;
    std::uint32_t heads = 0;
    std::uint32_t cylinders = 0;
};

ChsGeometry chsGeometry(std::uint32_t totalSectors);
FatType chooseFatType(std::uint32_t totalSectors);

// Sectors per cluster from the flash geometry byte of the plain information block.
std::uint32_t flashClusterSectors(std::uint8_t geometryByte);
// Sectors per cluster from the FAT32 size table.
std::uint32_t fat32TableClusterSectors(std::uint32_t partitionSectors);

struct FatLayout {
    FatType type = FatType::Fat12;
    ChsGeometry chs;
    std::uint32_t totalSectors = 0;      // T, the whole unit
    std::uint32_t partitionStart = 0;    // H
    std::uint32_t partitionSectors = 0;  // P
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;  // R, from the partition start
    std::uint32_t fatSectors = 0;       // F, one copy
    std::uint32_t rootSectors = 0;      // FAT12/16: the fixed root area; FAT32: one cluster
    std::uint32_t clusters = 0;         // data clusters the volume really has

    std::uint32_t fatStart() const { return partitionStart + reservedSectors; }
    std::uint32_t rootStart() const { return fatStart() + 2 * fatSectors; }
};

enum class LayoutStatus : std::uint8_t {
    Ok,
    TooSmall,          // the unit cannot hold the file system's fixed areas and one cluster
    BadAlignment,      // FAT32 needs an alignment unit above 0
    ReservedOverflow,  // the aligned FAT32 reserved region does not fit its 16-bit field
};

struct LayoutInput {
    std::uint32_t totalSectors = 0;
    std::uint32_t alignmentUnit = 0;  // FAT32: the data area's granule, sectors
    std::uint8_t flashGeometry = 0;   // FAT32: byte 396 of the plain information block
};

LayoutStatus computeLayout(const LayoutInput& in, FatLayout& out);

}  // namespace vivev::phi::storage
