/*
 * Builds a FAT12, FAT16 or FAT32 file system into a sector sink. formatFat computes the layout and
 * builds the MBR track and boot region in memory. It then writes the FAT copies and the root
 * directory, then the MBR at sector 0, then the boot region at partitionStart, plus a backup copy
 * for FAT32. writeFatTables either range-clears each area and writes only its first chunk, or
 * writes each whole area with zeros after the first chunk. formatFootprint reports how far either
 * way reaches.
 */
#include "phi/storage/fat_format.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "phi/storage/fat_records.h"
#include "phi/storage/fat_templates.h"

namespace vivev::phi::storage {
namespace {

constexpr std::uint8_t kMedia = 0xF8;
constexpr std::uint8_t kTypeFat12 = 0x01;
constexpr std::uint8_t kTypeFat16 = 0x0E;
constexpr std::uint8_t kTypeFat32Lba = 0x0C;
constexpr std::uint32_t kFat32EndOfChain = 0x0FFFFFFF;
// FAT32 entry 0 carries the media byte in its low byte with the upper bits set, which gives
// 0x0FFFFFF8.
constexpr std::uint32_t kFat32Media = 0x0FFFFF00 | kMedia;
constexpr std::string_view kNoName = "NO NAME";
constexpr std::string_view kInvalidLabelChars = "\"*+,./:;<=>?[\\]|";

using Buffer = std::vector<std::uint8_t>;

template <typename Record>
void put(Buffer& buf, std::size_t sector, const Record& rec) {
    // Records must fill whole sectors, and buf must already reach past sector plus the record's
    // size.
    static_assert(sizeof(Record) % kSectorSize == 0);
    std::memcpy(buf.data() + sector * kSectorSize, &rec, sizeof(Record));
}

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    // The field is padded with spaces and the text is cut at N bytes; no terminator is written.
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Serial bytes as a 15-bit generator gives them, scaled to 0..255.
class SerialSource {
public:
    explicit SerialSource(std::uint32_t base) : gen_(base == 0 ? 1 : base) {}
    // The generator value is reduced to 0..32767 and scaled: 32767 gives 255 and 16384 gives 127.
    std::uint8_t next() { return static_cast<std::uint8_t>((gen_() % 32768) * 255 / 32767); }

private:
    std::minstd_rand gen_;
};

std::span<const std::uint8_t> sectors(const Buffer& buf, std::uint32_t count) {
    // count must not exceed the sectors buf holds, because the span is built without checking its
    // size.
    return std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(count) * kSectorSize);
}

// Range clears never reach past the unit's end.
std::uint32_t clampToUnit(const FatLayout& layout, std::uint32_t start, std::uint32_t count) {
    // Example: in a 1000-sector unit, start 990 with count 32 gives 10, and start 1000 gives 0.
    if (start >= layout.totalSectors) {
        return 0;
    }
    return std::min(count, layout.totalSectors - start);
}

std::uint32_t roundUpChunks(std::uint32_t sectors) {
    // Rounds up to whole chunks, and 0 stays 0.
    return (sectors + kChunkSectors - 1) / kChunkSectors * kChunkSectors;
}

void putFatHeader(Buffer& buf, FatType type) {
    // The whole chunk is zeroed, so only the reserved entries are set: entries 0 and 1, and for
    // FAT32 also entry 2 as end of chain.
    std::fill(buf.begin(), buf.end(), 0);
    switch (type) {
        case FatType::Fat12:
            buf[0] = kMedia;
            buf[1] = 0xFF;
            buf[2] = 0xFF;
            break;
        case FatType::Fat16:
            buf[0] = kMedia;
            buf[1] = 0xFF;
            buf[2] = 0xFF;
            buf[3] = 0xFF;
            break;
        case FatType::Fat32: {
            const std::uint32_t entries[3] = {kFat32Media, kFat32EndOfChain, kFat32EndOfChain};
            for (std::size_t i = 0; i < 3; ++i) {
                Le32 v = Le32::of(entries[i]);
                std::memcpy(buf.data() + 4 * i, v.bytes, 4);
            }
            break;
        }
    }
}

// Writes `total` sectors at `start`: the buffer's first chunk as it stands, zeros after it.
std::int32_t writeArea(ISectorSink& sink, Buffer& buf, std::uint32_t start, std::uint32_t total) {
    // The buffer is zeroed once the first chunk is out, so later chunks are zeros. When total is
    // under one chunk, the remainder write sends the buffer's leading sectors as they stand.
    const std::uint32_t whole = total / kChunkSectors;
    for (std::uint32_t i = 0; i < whole; ++i) {
        if (const auto rc = sink.writeSectors(start + i * kChunkSectors, sectors(buf, kChunkSectors));
            rc != 0) {
            return rc;
        }
        if (i == 0) {
            std::fill(buf.begin(), buf.end(), 0);
        }
    }
    if (const std::uint32_t rest = total % kChunkSectors; rest != 0) {
        return sink.writeSectors(start + whole * kChunkSectors, sectors(buf, rest));
    }
    return 0;
}

void putChs(std::uint8_t& head, std::uint8_t& sectorByte, std::uint8_t& cylinderByte, std::uint32_t h,
            std::uint32_t s, std::uint32_t c) {
    head = static_cast<std::uint8_t>(h);
    // The sector takes bits 0..5 and cylinder bits 8..9 go into bits 6..7. For cylinder 300 that
    // adds 0x40 to the sector byte and gives a cylinder byte of 44.
    sectorByte = static_cast<std::uint8_t>((s & 0x3F) | (((c >> 8) & 3) << 6));
    cylinderByte = static_cast<std::uint8_t>(c & 0xFF);
}

Buffer buildMbr(const FatLayout& l) {
    Buffer buf(kMbrTrackSectors * kSectorSize, 0);
    MasterBootRecord mbr = mbrTemplate();
    PartitionEntry& e = mbr.entries[0];
    e.status = 0x80;
    const std::uint32_t heads = l.chs.heads;
    const std::uint32_t spt = l.chs.sectorsPerTrack;
    if (l.type == FatType::Fat32) {
        // Start address from the LBA: with 63 sectors per track and 255 heads, LBA 2048 is
        // cylinder 0, head 32, sector 33.
        const std::uint32_t h = l.partitionStart;
        putChs(e.startHead, e.startSector, e.startCylinder, (h / spt) % heads, h % spt + 1,
               h / (spt * heads));
        e.type = kTypeFat32Lba;
        const std::uint32_t p = l.partitionSectors;
        std::uint32_t c = p / (spt * heads);
        const std::uint32_t r = p - c * spt * heads;
        std::uint32_t hd = r / spt;
        std::uint32_t s = r - spt * hd;
        // The end address is derived from partitionSectors. A remainder of 0 means the end is the
        // last head and sector of the cylinder before.
        if (r == 0) {
            hd = heads - 1;
            s = spt;
            c = c - 1;
        }
        if (s == 0) {
            s = spt;
        }
        putChs(e.endHead, e.endSector, e.endCylinder, hd, s, c);
    } else {
        // LBA 32 is head 1, sector 1, cylinder 0 with 32 sectors per track.
        putChs(e.startHead, e.startSector, e.startCylinder, 1, 1, 0);
        e.type = l.type == FatType::Fat12 ? kTypeFat12 : kTypeFat16;
        // The end is the last head and sector of the geometry's last cylinder.
        putChs(e.endHead, e.endSector, e.endCylinder, heads - 1, spt, l.chs.cylinders - 1);
    }
    e.firstLba.set(l.partitionStart);
    e.sectorCount.set(l.partitionSectors);
    put(buf, 0, mbr);
    if (l.type == FatType::Fat32) {
        // For FAT32 the second sector of the MBR track also ends in the boot signature.
        buf[2 * kSectorSize - 2] = kBootSignature0;
        buf[2 * kSectorSize - 1] = kBootSignature1;
    }
    return buf;
}

Buffer buildFat16Boot(const FatLayout& l, std::string_view bootLabel, SerialSource& serial) {
    Buffer buf(l.reservedSectors * kSectorSize, 0);
    Fat16BootSector b = fat16BootTemplate();
    b.bpb.sectorsPerCluster = static_cast<std::uint8_t>(l.sectorsPerCluster);
    b.bpb.sectorsPerTrack.set(static_cast<std::uint16_t>(l.chs.sectorsPerTrack));
    b.bpb.heads.set(static_cast<std::uint16_t>(l.chs.heads));
    b.bpb.hiddenSectors.set(l.partitionStart);
    // Large FAT16 volumes use the 32-bit total and set the 16-bit one to 0. Otherwise the
    // partition size must fit in 16 bits, because the cast cuts it.
    if (l.type == FatType::Fat16 && l.totalSectors > kSmallFat16Sectors) {
        b.bpb.totalSectors16.set(0);
        b.bpb.totalSectors32.set(l.partitionSectors);
    } else {
        b.bpb.totalSectors16.set(static_cast<std::uint16_t>(l.partitionSectors));
        b.bpb.totalSectors32.set(0);
    }
    b.bpb.fatSize16.set(static_cast<std::uint16_t>(l.fatSectors));
    b.bpb.reservedSectors.set(static_cast<std::uint16_t>(l.reservedSectors));
    b.fsType[4] = l.type == FatType::Fat12 ? '2' : '6';
    // The four serial draws are stored in the order they were drawn, byte 0 first.
    std::uint8_t serialBytes[4];
    for (auto& s : serialBytes) {
        s = serial.next();
    }
    std::memcpy(b.serial.bytes, serialBytes, 4);
    setText(b.label, bootLabel);
    put(buf, 0, b);
    return buf;
}

Buffer buildFat32Boot(const FatLayout& l, std::string_view bootLabel, SerialSource& serial) {
    Buffer buf(kFat32BootRegionSectors * kSectorSize, 0);
    Fat32BootTemplate t = fat32BootTemplate();
    Fat32BootSector& b = t.boot;
    b.bpb.bytesPerSector.set(kSectorSize);
    b.bpb.sectorsPerTrack.set(static_cast<std::uint16_t>(l.chs.sectorsPerTrack));
    // Heads is fixed at 16 here, while the FAT16 path takes it from the layout.
    b.bpb.heads.set(16);
    b.bpb.hiddenSectors.set(l.partitionStart);
    b.driveNumber = 0;
    b.reserved1 = 0;
    b.bpb.sectorsPerCluster = static_cast<std::uint8_t>(l.sectorsPerCluster);
    b.bpb.totalSectors32.set(l.partitionSectors);
    b.rootCluster.set(kFat32RootCluster);
    b.backupBootSector.set(kFat32BackupBootSector);
    b.fatSize32.set(l.fatSectors);
    b.bpb.reservedSectors.set(static_cast<std::uint16_t>(l.reservedSectors));
    b.fsType[3] = '3';
    b.fsType[4] = '2';
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The first draw ends up in the top byte of v.
        v = (v << 8) | serial.next();
    }
    b.serial.set(v);
    setText(b.label, bootLabel);
    // The root directory holds the first cluster; every other one is free.
    t.fsInfo.freeClusters.set(l.clusters - 1);
    // The template carries the boot sector and FSInfo together, and its size must fit the zeroed
    // boot-region buffer.
    put(buf, 0, t);
    return buf;
}

}  // namespace

std::string volumeLabelText(std::span<const char> labelBytes) {
    std::string label;
    for (const char c : labelBytes) {
        // A label longer than kLabelLength is cut off at that length.
        if (c == '\0' || label.size() == kLabelLength) {
            break;
        }
        // Characters a FAT name may not hold would make the label entry invalid, and checkers
        // remove such a label; they become underscores instead.
        const auto u = static_cast<unsigned char>(c);
        const bool invalid = u < 0x20 || u == 0x7F || kInvalidLabelChars.find(c) != std::string_view::npos;
        label.push_back(invalid ? '_' : c);
    }
    // A first byte of 0xE5 marks a deleted entry; FAT stores it as 0x05.
    if (!label.empty() && static_cast<unsigned char>(label[0]) == 0xE5) {
        label[0] = 0x05;
    }
    return label;
}

bool hasLabelEntry(std::string_view label) {
    // An empty label, or one that starts with kNoLabelMarker, gets no root entry, and formatFat
    // then names NO NAME in the boot sector.
    return !label.empty() && !label.starts_with(kNoLabelMarker);
}

std::uint32_t formatFootprint(const FatLayout& l, bool rangeClear) {
    // Without range clears the format reaches the end of the root directory. With them, each clear
    // covers whole chunks, including the second FAT copy's rounded clear, so the end can lie
    // further out. The result never exceeds totalSectors.
    std::uint64_t end = std::uint64_t{l.rootStart()} + l.rootSectors;
    if (rangeClear) {
        end = std::max<std::uint64_t>(
            end, std::uint64_t{l.fatStart()} + l.fatSectors + roundUpChunks(l.fatSectors));
        end = std::max<std::uint64_t>(end, std::uint64_t{l.rootStart()} + roundUpChunks(l.rootSectors));
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, l.totalSectors));
}

std::int32_t writeFatTables(ISectorSink& sink, const FatLayout& l, std::uint8_t unit, std::string_view label,
                            bool rangeClear) {
    Buffer buf(kChunkSectors * kSectorSize, 0);
    const std::uint32_t fatStart = l.fatStart();
    // The two FAT copies lie back to back, and the second starts fatSectors after the first.
    const std::uint32_t copies[2] = {fatStart, fatStart + l.fatSectors};
    const std::uint32_t rootStart = l.rootStart();

    if (rangeClear) {
        for (const std::uint32_t start : copies) {
            // Each clear covers whole chunks clipped to the unit's end, and the header write that
            // follows touches only the copy's first chunk.
            const auto count = clampToUnit(l, start, roundUpChunks(l.fatSectors));
            if (const auto rc = sink.clearRange(unit, start, count); rc != 0) {
                return rc;
            }
        }
        const auto rootCount = clampToUnit(l, rootStart, roundUpChunks(l.rootSectors));
        if (const auto rc = sink.clearRange(unit, rootStart, rootCount); rc != 0) {
            return rc;
        }
        // Both copies get the header entries; the write stays inside the copy.
        for (const std::uint32_t start : copies) {
            putFatHeader(buf, l.type);
            if (const auto rc = sink.writeSectors(start, sectors(buf, std::min(l.fatSectors, kChunkSectors)));
                rc != 0) {
                return rc;
            }
        }
    } else {
        for (const std::uint32_t start : copies) {
            putFatHeader(buf, l.type);
            if (const auto rc = writeArea(sink, buf, start, l.fatSectors); rc != 0) {
                return rc;
            }
        }
    }

    // The same buffer is reused for the root's first chunk: zeros, with an optional label entry at
    // its start.
    std::fill(buf.begin(), buf.end(), 0);
    if (hasLabelEntry(label)) {
        DirectoryEntry entry{};
        setText(entry.name, label);
        entry.attributes = kAttrVolumeLabelArchive;
        std::memcpy(buf.data(), &entry, sizeof(entry));
    }
    if (rangeClear) {
        // On the range-clear road only the root's first chunk is written, and the clear has zeroed
        // the rest.
        return sink.writeSectors(rootStart, sectors(buf, std::min(l.rootSectors, kChunkSectors)));
    }
    return writeArea(sink, buf, rootStart, l.rootSectors);
}

std::int32_t formatFat(ISectorSink& sink, const FatFormatOptions& o) {
    FatLayout layout;
    const LayoutStatus status =
        computeLayout(LayoutInput{o.totalSectors, o.alignmentUnit, o.flashGeometry}, layout);
    if (status != LayoutStatus::Ok) {
        return kFormatLayoutRefused;
    }
    // The boot sector names the same label as the root directory, or none; a mismatch is what
    // file-system checkers report and repair.
    const std::string_view bootLabel = hasLabelEntry(o.label) ? o.label : kNoName;
    // Serial bytes are drawn only for the boot sector, so the same serialBase always gives the
    // same serial.
    SerialSource serial(o.serialBase);
    const Buffer mbr = buildMbr(layout);
    const Buffer boot = layout.type == FatType::Fat32 ? buildFat32Boot(layout, bootLabel, serial)
                                                      : buildFat16Boot(layout, bootLabel, serial);

    // A failing step returns its code at once, so the MBR and boot sectors are only written after
    // the tables and root succeed.
    if (const auto rc = writeFatTables(sink, layout, o.unit, o.label, o.rangeClear); rc != 0) {
        return rc;
    }
    if (const auto rc = sink.writeSectors(0, sectors(mbr, kMbrTrackSectors)); rc != 0) {
        return rc;
    }
    if (layout.type != FatType::Fat32) {
        return sink.writeSectors(layout.partitionStart, sectors(boot, layout.reservedSectors));
    }
    if (const auto rc = sink.writeSectors(layout.partitionStart, sectors(boot, kFat32BootRegionSectors));
        rc != 0) {
        return rc;
    }
    // The backup boot region sits kFat32BackupBootSector sectors past the partition start.
    return sink.writeSectors(layout.partitionStart + kFat32BackupBootSector,
                             sectors(boot, kFat32BootRegionSectors));
}

}  // namespace vivev::phi::storage
