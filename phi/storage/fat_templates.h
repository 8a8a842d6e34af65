// The three sector templates of the formatter. The formatter overwrites the fields it computes and
// keeps every other byte from here. The boot code in each template does not boot anything: it
// prints why the disk cannot start the machine and halts, which is the honest thing for a data
// partition on a token.
#pragma once

#include "phi/storage/fat_records.h"

namespace vivev::phi::storage {

// MBR: boot code, an empty partition table with only entry 1 marked active, signature.
MasterBootRecord mbrTemplate();

// FAT12/16 boot sector with a placeholder parameter block.
Fat16BootSector fat16BootTemplate();

// FAT32 boot region head: boot sector, FSInfo and the third boot-region sector.
struct Fat32BootTemplate {
    Fat32BootSector boot;
    FsInfoSector fsInfo;
    std::uint8_t third[kSectorSize];
};
static_assert(sizeof(Fat32BootTemplate) == 3 * kSectorSize);

Fat32BootTemplate fat32BootTemplate();

}  // namespace vivev::phi::storage
