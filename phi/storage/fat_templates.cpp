#include "phi/storage/fat_templates.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace vivev::phi::storage {
namespace {

// BIOS load address of a boot sector.
constexpr std::uint16_t kBootLoadAddress = 0x7C00;

// Real-mode routine: set up segments and stack, print the zero-terminated message that follows
// the code through the BIOS teletype service, then halt for good. `origin` is the load address of
// the routine's first byte; the message address is patched in from it.
constexpr std::uint8_t kHaltCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x00, 0x00,  // mov si, <message>           (patched)
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz halt
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 0x0007
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0xFA,              // halt: cli
    0xF4,              // hlt
    0xEB, 0xFC,        // jmp halt
};
constexpr std::size_t kMessageOperand = 13;

void putHaltCode(std::span<std::uint8_t> area, std::uint16_t origin, std::string_view message) {
    // The message must fit with its terminator; the templates size their areas for it.
    const std::size_t need = sizeof(kHaltCode) + message.size() + 1;
    if (need > area.size()) {
        return;
    }
    std::copy(std::begin(kHaltCode), std::end(kHaltCode), area.begin());
    const auto messageAddress = static_cast<std::uint16_t>(origin + sizeof(kHaltCode));
    area[kMessageOperand] = static_cast<std::uint8_t>(messageAddress);
    area[kMessageOperand + 1] = static_cast<std::uint8_t>(messageAddress >> 8);
    std::copy(message.begin(), message.end(), area.begin() + sizeof(kHaltCode));
    area[sizeof(kHaltCode) + message.size()] = 0;
}

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

void setSignature(std::uint8_t (&sig)[2]) {
    sig[0] = kBootSignature0;
    sig[1] = kBootSignature1;
}

constexpr std::string_view kNotBootable =
    "This disk is not bootable. Remove it and restart the computer.\r\n";

}  // namespace

MasterBootRecord mbrTemplate() {
    MasterBootRecord mbr{};
    putHaltCode(mbr.code, kBootLoadAddress, kNotBootable);
    mbr.entries[0].status = 0x80;
    setSignature(mbr.signature);
    return mbr;
}

Fat16BootSector fat16BootTemplate() {
    Fat16BootSector b{};
    b.bpb.jump[0] = 0xEB;
    b.bpb.jump[1] = 0x3E;
    b.bpb.jump[2] = 0x90;
    setText(b.bpb.oemName, "*5>+kIHC");
    b.bpb.bytesPerSector.set(512);
    b.bpb.sectorsPerCluster = 8;
    b.bpb.reservedSectors.set(1);
    b.bpb.fatCount = 2;
    b.bpb.rootEntries.set(512);
    b.bpb.totalSectors16.set(31920);
    b.bpb.media = 0xF8;
    b.bpb.fatSize16.set(12);
    b.bpb.sectorsPerTrack.set(16);
    b.bpb.heads.set(4);
    b.bpb.hiddenSectors.set(16);
    b.bpb.totalSectors32.set(0);
    b.driveNumber = 0x80;
    b.bootSignature = 0x29;
    b.serial.set(0);
    setText(b.label, "NO NAME");
    setText(b.fsType, "FAT12");
    // The jump lands at 0x40, two bytes into the code area.
    constexpr std::size_t kEntry = 0x40 - offsetof(Fat16BootSector, code);
    putHaltCode(std::span(b.code).subspan(kEntry), kBootLoadAddress + 0x40, kNotBootable);
    setSignature(b.signature);
    return b;
}

Fat32BootTemplate fat32BootTemplate() {
    Fat32BootTemplate t{};
    Fat32BootSector& b = t.boot;
    b.bpb.jump[0] = 0xEB;
    b.bpb.jump[1] = 0x58;
    b.bpb.jump[2] = 0x90;
    setText(b.bpb.oemName, "MSWIN4.1");
    b.bpb.bytesPerSector.set(512);
    b.bpb.sectorsPerCluster = 8;
    b.bpb.reservedSectors.set(32);
    b.bpb.fatCount = 2;
    b.bpb.rootEntries.set(0);
    b.bpb.totalSectors16.set(0);
    b.bpb.media = 0xF8;
    b.bpb.fatSize16.set(0);
    b.bpb.sectorsPerTrack.set(63);
    b.bpb.heads.set(128);
    b.bpb.hiddenSectors.set(63);
    b.bpb.totalSectors32.set(2144961);
    b.fatSize32.set(2093);
    b.extFlags.set(0);
    b.version.set(0);
    b.rootCluster.set(2);
    b.fsInfoSector.set(1);
    b.backupBootSector.set(6);
    b.driveNumber = 0x80;
    b.bootSignature = 0x29;
    b.serial.set(0x165811DC);
    setText(b.label, "USBDISK");
    setText(b.fsType, "FAT32");
    // The jump lands at 0x5A, the first byte of the code area.
    putHaltCode(b.code, kBootLoadAddress + 0x5A, kNotBootable);
    setSignature(b.signature);

    FsInfoSector& f = t.fsInfo;
    std::memcpy(f.leadSignature, "RRaA", 4);
    std::memcpy(f.structSignature, "rrAa", 4);
    f.freeClusters.set(267591);
    f.nextFreeCluster.set(2);
    f.trailSignature[2] = kBootSignature0;
    f.trailSignature[3] = kBootSignature1;

    // The third sector has no code of its own: the halt routine fits the first sector.
    t.third[510] = kBootSignature0;
    t.third[511] = kBootSignature1;
    return t;
}

}  // namespace vivev::phi::storage
