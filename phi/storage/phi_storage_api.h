// Storage entry points of the flash-controller API: formatting the disk partition, writing the
// CD-ROM image, announcing a new CD-ROM medium and moving the CD-ROM/disk boundary. Plain C
// functions that return result codes (phi/phi_api.h) and never throw.
#ifndef VIVEV_PHI_STORAGE_PHI_STORAGE_API_H
#define VIVEV_PHI_STORAGE_PHI_STORAGE_API_H

#include <stdint.h>

#include "phi/phi_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Most 2048-byte blocks one Phi_WriteBlockCDROM call takes.
enum { PHI_CD_MAX_BLOCKS_PER_WRITE = 32, PHI_CD_BLOCK_SIZE = 2048 };

// Rebuilds the disk partition of the token behind `letter`: MBR, FAT12/16/32 chosen by size, empty
// root directory with the label (its first 11 characters; none when labelLength is 0).
int32_t Phi_FormatPartition(char letter, const char* label, uint32_t labelLength);

// Writes blockCount (at most 32) 2048-byte blocks from `data` at block firstBlock of the CD-ROM unit.
int32_t Phi_WriteBlockCDROM(char letter, uint32_t firstBlock, uint32_t blockCount, const uint8_t* data);

// Tells the controller that the CD-ROM medium changed, so the host reads it again.
int32_t Phi_SetDevice_MediaChanged(char letter);

// Moves the boundary so that the CD-ROM partition gets newCdSectors (512-byte sectors, raised to the
// controller's granule). Reformats the disk partition and clears the CD-ROM image's head; the new
// sizes apply after the token is attached again.
int32_t Phi_ResizeCDPartition(char letter, uint32_t newCdSectors);

#ifdef __cplusplus
}
#endif

#endif  // VIVEV_PHI_STORAGE_PHI_STORAGE_API_H
