// On-disk records the formatter writes: the master boot record, the FAT12/16 and FAT32 boot
// sectors, the FAT32 FSInfo sector and a directory entry. All fields are little-endian byte
// arrays, so the records keep their disk layout on any host without packing pragmas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "phi/storage/block_sizes.h"
#include "platform/byte_order.h"

namespace vivev::phi::storage {

using platform::Le16;
using platform::Le32;

// The last two bytes of the MBR and boot sectors, at offsets 510 and 511; FSInfo ends with them
// too.
inline constexpr std::uint8_t kBootSignature0 = 0x55;
inline constexpr std::uint8_t kBootSignature1 = 0xAA;

// One 16-byte slot of the MBR partition table: the start and end in CHS form, then the same extent
// as a starting LBA and a sector count.
struct PartitionEntry {
    std::uint8_t status;  // 0x80 active
    std::uint8_t startHead;
    std::uint8_t startSector;  // sector in bits 0..5, cylinder bits 8..9 in bits 6..7
    std::uint8_t startCylinder;
    // Partition type byte: the kind of file system the entry announces.
    std::uint8_t type;
    std::uint8_t endHead;
    std::uint8_t endSector;
    std::uint8_t endCylinder;
    Le32 firstLba;
    Le32 sectorCount;
};
// Every member is a byte or a byte array, so the struct has alignment 1 and no padding. These
// checks pin the offsets that readers expect.
static_assert(sizeof(PartitionEntry) == 16);
static_assert(offsetof(PartitionEntry, type) == 4);
static_assert(offsetof(PartitionEntry, firstLba) == 8);
static_assert(offsetof(PartitionEntry, sectorCount) == 12);

struct MasterBootRecord {
    // 446 bytes of boot code, so the four table entries start at 0x1BE.
    std::uint8_t code[446];
    PartitionEntry entries[4];
    std::uint8_t signature[2];
};
static_assert(sizeof(MasterBootRecord) == 512);
static_assert(offsetof(MasterBootRecord, entries) == 0x1BE);
static_assert(offsetof(MasterBootRecord, signature) == 510);

// The BIOS parameter block fields common to every FAT boot sector (bytes 0x00..0x23).
struct BiosParameterBlock {
    // Short jump over the parameter block into the boot code, followed by a filler byte.
    std::uint8_t jump[3];
    char oemName[8];
    Le16 bytesPerSector;
    std::uint8_t sectorsPerCluster;
    Le16 reservedSectors;
    std::uint8_t fatCount;
    Le16 rootEntries;
    // A volume that needs the 32-bit count leaves this 0 and fills totalSectors32.
    Le16 totalSectors16;
    std::uint8_t media;
    // FAT12/16 size of one FAT copy; FAT32 sets it to 0 and uses fatSize32.
    Le16 fatSize16;
    Le16 sectorsPerTrack;
    Le16 heads;
    // Sectors before the partition on the unit, the same value as the partition's starting LBA.
    Le32 hiddenSectors;
    Le32 totalSectors32;
};
static_assert(sizeof(BiosParameterBlock) == 0x24);
static_assert(offsetof(BiosParameterBlock, oemName) == 0x03);
static_assert(offsetof(BiosParameterBlock, bytesPerSector) == 0x0B);
static_assert(offsetof(BiosParameterBlock, sectorsPerCluster) == 0x0D);
static_assert(offsetof(BiosParameterBlock, reservedSectors) == 0x0E);
static_assert(offsetof(BiosParameterBlock, fatCount) == 0x10);
static_assert(offsetof(BiosParameterBlock, rootEntries) == 0x11);
static_assert(offsetof(BiosParameterBlock, totalSectors16) == 0x13);
static_assert(offsetof(BiosParameterBlock, media) == 0x15);
static_assert(offsetof(BiosParameterBlock, fatSize16) == 0x16);
static_assert(offsetof(BiosParameterBlock, sectorsPerTrack) == 0x18);
static_assert(offsetof(BiosParameterBlock, heads) == 0x1A);
static_assert(offsetof(BiosParameterBlock, hiddenSectors) == 0x1C);
static_assert(offsetof(BiosParameterBlock, totalSectors32) == 0x20);

// The FAT12/16 boot sector: the parameter block, then drive, serial, label and type fields from
// 0x24, code from 0x3E, and the signature at 510.
struct Fat16BootSector {
    BiosParameterBlock bpb;
    std::uint8_t driveNumber;
    std::uint8_t reserved1;
    std::uint8_t bootSignature;  // 0x29: serial, label and type follow
    Le32 serial;
    char label[11];
    char fsType[8];
    std::uint8_t code[448];
    std::uint8_t signature[2];
};
static_assert(sizeof(Fat16BootSector) == 512);
static_assert(offsetof(Fat16BootSector, driveNumber) == 0x24);
static_assert(offsetof(Fat16BootSector, bootSignature) == 0x26);
static_assert(offsetof(Fat16BootSector, serial) == 0x27);
static_assert(offsetof(Fat16BootSector, label) == 0x2B);
static_assert(offsetof(Fat16BootSector, fsType) == 0x36);
static_assert(offsetof(Fat16BootSector, code) == 0x3E);
static_assert(offsetof(Fat16BootSector, signature) == 510);

// The FAT32 fields add 28 bytes after the parameter block. This moves the drive, serial and label
// fields to 0x40 and shrinks the code area to 420 bytes.
struct Fat32BootSector {
    BiosParameterBlock bpb;
    Le32 fatSize32;
    Le16 extFlags;
    Le16 version;
    Le32 rootCluster;
    // Both sector numbers count from the partition start and lie inside the reserved region.
    Le16 fsInfoSector;
    Le16 backupBootSector;
    std::uint8_t reserved[12];
    std::uint8_t driveNumber;
    std::uint8_t reserved1;
    std::uint8_t bootSignature;
    Le32 serial;
    char label[11];
    char fsType[8];
    std::uint8_t code[420];
    std::uint8_t signature[2];
};
static_assert(sizeof(Fat32BootSector) == 512);
static_assert(offsetof(Fat32BootSector, fatSize32) == 0x24);
static_assert(offsetof(Fat32BootSector, extFlags) == 0x28);
static_assert(offsetof(Fat32BootSector, version) == 0x2A);
static_assert(offsetof(Fat32BootSector, rootCluster) == 0x2C);
static_assert(offsetof(Fat32BootSector, fsInfoSector) == 0x30);
static_assert(offsetof(Fat32BootSector, backupBootSector) == 0x32);
static_assert(offsetof(Fat32BootSector, driveNumber) == 0x40);
static_assert(offsetof(Fat32BootSector, bootSignature) == 0x42);
static_assert(offsetof(Fat32BootSector, serial) == 0x43);
static_assert(offsetof(Fat32BootSector, label) == 0x47);
static_assert(offsetof(Fat32BootSector, fsType) == 0x52);
static_assert(offsetof(Fat32BootSector, code) == 0x5A);
static_assert(offsetof(Fat32BootSector, signature) == 510);

// FSInfo: a free-cluster count and a next-free hint, framed by three signatures at fixed offsets.
struct FsInfoSector {
    char leadSignature[4];  // "RRaA"
    std::uint8_t reserved1[480];
    char structSignature[4];  // "rrAa"
    Le32 freeClusters;        // 0xFFFFFFFF: unknown
    // Where a search for free clusters may start; readers treat it as a hint only.
    Le32 nextFreeCluster;
    std::uint8_t reserved2[12];
    std::uint8_t trailSignature[4];  // 00 00 55 AA
};
static_assert(sizeof(FsInfoSector) == 512);
static_assert(offsetof(FsInfoSector, structSignature) == 484);
static_assert(offsetof(FsInfoSector, freeClusters) == 488);
static_assert(offsetof(FsInfoSector, nextFreeCluster) == 492);
static_assert(offsetof(FsInfoSector, trailSignature) == 508);

// A 32-byte short-name entry; the 11 name bytes hold 8 name and 3 extension characters with no
// dot.
struct DirectoryEntry {
    char name[11];
    std::uint8_t attributes;
    std::uint8_t reserved[10];
    Le16 time;
    Le16 date;
    // Low 16 bits of the first cluster; on FAT32 the high 16 bits sit in the last two bytes of
    // `reserved`.
    Le16 firstCluster;
    Le32 size;
};
static_assert(sizeof(DirectoryEntry) == 32);
static_assert(offsetof(DirectoryEntry, attributes) == 11);
static_assert(offsetof(DirectoryEntry, time) == 22);
static_assert(offsetof(DirectoryEntry, firstCluster) == 26);
static_assert(offsetof(DirectoryEntry, size) == 28);

// Volume-label bit 0x08 together with archive bit 0x20, the attributes of the label entry.
inline constexpr std::uint8_t kAttrVolumeLabelArchive = 0x28;

}  // namespace vivev::phi::storage
