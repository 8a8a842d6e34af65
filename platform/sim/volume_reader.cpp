/*
 * Recognizes a FAT12/16/32 or ISO 9660 volume through a caller-supplied byte reader and fills a
 * VolumeInfo with its offset, size, used extents, free space and label. readFatVolume accepts
 * either a boot sector at offset 0 or an MBR whose first partition holds one. It checks the BPB
 * geometry against the device size, reads one FAT copy to count free clusters and merge used
 * clusters into extents, then scans the root directory for the volume-id entry. readIsoVolume
 * walks the volume descriptors from block 16, takes size and label from the first primary
 * descriptor, and prefers a Joliet label when there is one. A failed `read` makes either function
 * return that error unchanged.
 */
#include "platform/sim/volume_reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/byte_order.h"

namespace vivev::platform::sim {

namespace {

// Sector size of the first read and of MBR partition offsets; after parsing, the BPB's own sector
// size is used instead.
constexpr std::size_t kSector = 512;
constexpr std::size_t kMbrPartitionTable = 446;
constexpr std::size_t kDirEntry = 32;
constexpr std::uint8_t kAttrVolumeId = 0x08;
constexpr std::uint8_t kAttrLongName = 0x0F;
// Counts up to 4084 mean FAT12, up to 65524 FAT16, and anything larger FAT32.
constexpr std::uint32_t kFat12MaxClusters = 4084;
constexpr std::uint32_t kFat16MaxClusters = 65524;
// FAT32 entries use the low 28 bits; the mask also caps the cluster count.
constexpr std::uint32_t kFat32Mask = 0x0FFFFFFF;

constexpr std::uint64_t kIsoBlock = 2048;
constexpr std::uint64_t kIsoFirstDescriptor = 16;
constexpr int kIsoMaxDescriptors = 64;

// Short names are stored in the machine's OEM code page, Russian (866) here.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

using bytes::le16;
using bytes::le32;

// Zero is rejected, so parseBpb also refuses a zero sectors-per-cluster value that would later be
// a divisor.
bool isPowerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

struct Bpb {
    std::uint32_t bytesPerSector;
    std::uint32_t sectorsPerCluster;
    std::uint32_t reserved;
    std::uint32_t fats;
    std::uint32_t rootEntries;
    std::uint32_t totalSectors;
    std::uint32_t fatSectors;
    std::uint32_t rootCluster;
};

// Rejects a sector without the trailing signature bytes or a jump opcode at offset 0, so an MBR
// fails here and the caller falls back to its partition table. A non-zero 16-bit count takes
// precedence; zero there means the 32-bit field holds the value. rootCluster is read for every
// width but used only for FAT32.
bool parseBpb(const std::array<std::uint8_t, kSector>& s, Bpb& b) {
    if (s[510] != 0x55 || s[511] != 0xAA || (s[0] != 0xEB && s[0] != 0xE9)) {
        return false;
    }
    b.bytesPerSector = le16(s, 11);
    b.sectorsPerCluster = s[13];
    b.reserved = le16(s, 14);
    b.fats = s[16];
    b.rootEntries = le16(s, 17);
    b.totalSectors = le16(s, 19) != 0 ? le16(s, 19) : le32(s, 32);
    b.fatSectors = le16(s, 22) != 0 ? le16(s, 22) : le32(s, 36);
    b.rootCluster = le32(s, 44);
    return b.bytesPerSector >= 512 && b.bytesPerSector <= 4096 && isPowerOfTwo(b.bytesPerSector) &&
           isPowerOfTwo(b.sectorsPerCluster) && b.reserved >= 1 && b.fats >= 1 && b.totalSectors != 0 &&
           b.fatSectors != 0;
}

// Converts n bytes of a name field to UTF-16, taking ASCII as is and mapping the high half through
// the table, then drops trailing spaces and NULs, so an all-blank field gives an empty string.
std::u16string trimmedLabel(const std::uint8_t* p, std::size_t n) {
    std::u16string label;
    for (std::size_t i = 0; i < n; ++i) {
        // A leading 0xE5 is stored as 0x05.
        std::uint8_t c = (i == 0 && p[i] == 0x05) ? 0xE5 : p[i];
        label.push_back(c < 0x80 ? static_cast<char16_t>(c) : kCp866High[c - 0x80]);
    }
    while (!label.empty() && (label.back() == u' ' || label.back() == 0)) {
        label.pop_back();
    }
    return label;
}

// The label entry of a directory, if the entries hold one; false once the end marker is seen.
bool scanForLabel(const std::vector<std::uint8_t>& dir, std::u16string& label, bool& found) {
    // Only whole 32-byte entries are examined; a trailing fragment is ignored.
    for (std::size_t off = 0; off + kDirEntry <= dir.size(); off += kDirEntry) {
        const std::uint8_t* e = &dir[off];
        if (e[0] == 0x00) {
            return false;
        }
        // Long-name entries are skipped before the volume-id test because their attribute value
        // includes the volume-id bit and would otherwise be taken as the label.
        if (e[0] == 0xE5 || e[11] == kAttrLongName) {
            continue;
        }
        if (e[11] & kAttrVolumeId) {
            label = trimmedLabel(e, 11);
            found = true;
            return false;
        }
    }
    // True means the buffer ran out with no verdict, so the FAT32 caller moves on to the next
    // cluster of the chain.
    return true;
}

}  // namespace

ErrorCode readFatVolume(const ReadBytes& read, std::uint64_t deviceBytes, VolumeInfo& out) {
    std::array<std::uint8_t, kSector> sector{};
    if (deviceBytes < kSector) {
        return err::kUnrecognizedVolume;
    }
    if (ErrorCode e = read(0, sector); e != err::kSuccess) {
        return e;
    }
    std::uint64_t base = 0;
    Bpb b{};
    if (!parseBpb(sector, b)) {
        // An MBR: the volume is the first partition.
        if (sector[510] != 0x55 || sector[511] != 0xAA || sector[kMbrPartitionTable + 4] == 0) {
            return err::kUnrecognizedVolume;
        }
        // The first table entry's type byte at +4 must be non-zero. Its start at +8 counts
        // 512-byte sectors, whatever the partition's BPB says. A zero start is refused because it
        // would re-read the sector that just failed.
        base = std::uint64_t{le32(sector, kMbrPartitionTable + 8)} * kSector;
        if (base == 0 || base + kSector > deviceBytes) {
            return err::kUnrecognizedVolume;
        }
        if (ErrorCode e = read(base, sector); e != err::kSuccess) {
            return e;
        }
        if (!parseBpb(sector, b)) {
            return err::kUnrecognizedVolume;
        }
    }
    const std::uint64_t bps = b.bytesPerSector;
    // Fixed root-directory size rounded up to whole sectors: 512 entries × 32 bytes / 512 = 32
    // sectors; FAT32 gives 0.
    const std::uint64_t rootDirSectors = (std::uint64_t{b.rootEntries} * kDirEntry + bps - 1) / bps;
    const std::uint64_t fatStart = b.reserved;
    // Reserved sectors, every FAT copy and the fixed root directory come before the data area;
    // offsets from here on are relative to base.
    const std::uint64_t metaSectors = fatStart + std::uint64_t{b.fats} * b.fatSectors + rootDirSectors;
    if (metaSectors >= b.totalSectors || base + std::uint64_t{b.totalSectors} * bps > deviceBytes) {
        return err::kUnrecognizedVolume;
    }
    // Trailing sectors that do not fill a whole cluster are not counted.
    const std::uint64_t clusters64 = (b.totalSectors - metaSectors) / b.sectorsPerCluster;
    // The upper bound keeps the count within the 28 bits of a FAT32 entry, so the narrowing below
    // loses nothing.
    if (clusters64 == 0 || clusters64 > kFat32Mask) {
        return err::kUnrecognizedVolume;
    }
    const auto clusters = static_cast<std::uint32_t>(clusters64);
    // For example, 4084 clusters give 12 bits, 4085 give 16, and 65525 give 32.
    const int bits = clusters <= kFat12MaxClusters ? 12 : clusters <= kFat16MaxClusters ? 16 : 32;
    // A FAT32 volume keeps its root directory in clusters, so a non-zero fixed root-entry count
    // marks the sector as inconsistent.
    if (bits == 32 && b.rootEntries != 0) {
        return err::kUnrecognizedVolume;
    }

    // The FAT entries of clusters 2..clusters+1 must fit inside one FAT copy.
    const std::uint64_t entries = std::uint64_t{clusters} + 2;
    // FAT12 packs two entries into three bytes: 4086 entries take (12258+1)/2 = 6129 bytes.
    const std::uint64_t fatBytes = bits == 12 ? (entries * 3 + 1) / 2 : entries * (bits / 8);
    if (fatBytes > std::uint64_t{b.fatSectors} * bps) {
        return err::kUnrecognizedVolume;
    }
    // Only the first FAT copy is read, and only fatBytes of it; the vector holds one extra zero
    // byte past that range.
    std::vector<std::uint8_t> fat(fatBytes + 1, 0);
    if (ErrorCode e = read(base + fatStart * bps, std::span(fat.data(), fatBytes)); e != err::kSuccess) {
        return e;
    }
    // Reads cluster c's entry from the buffered FAT. FAT12 entries sit at byte c*1.5: c = 3 gives
    // offset 4 and the high 12 bits of that word, while c = 2 gives offset 3 and the low 12.
    auto entry = [&](std::uint32_t c) -> std::uint32_t {
        switch (bits) {
            case 12: {
                std::size_t off = c + c / 2;
                std::uint16_t v = le16(fat, off);
                return (c & 1) ? (v >> 4) : (v & 0x0FFF);
            }
            case 16:
                return le16(fat, std::size_t{c} * 2);
            default:
                return le32(fat, std::size_t{c} * 4) & kFat32Mask;
        }
    };
    const std::uint64_t clusterBytes = std::uint64_t{b.sectorsPerCluster} * bps;
    out.volumeOffset = base;
    out.volumeBytes = std::uint64_t{b.totalSectors} * bps;
    // Extent offsets are relative to volumeOffset. The first extent covers all metadata and grows
    // when cluster 2 is in use, since that cluster's data starts where the metadata ends.
    out.usedExtents.assign(1, VolumeExtent{0, metaSectors * bps});
    std::uint64_t freeClusters = 0;
    // Any non-zero entry counts as used. Adjacent used clusters merge into one extent, and a free
    // cluster makes the next used one start a new extent.
    for (std::uint32_t c = 2; c < entries; ++c) {
        if (entry(c) == 0) {
            ++freeClusters;
            continue;
        }
        const std::uint64_t at = metaSectors * bps + std::uint64_t{c - 2} * clusterBytes;
        VolumeExtent& last = out.usedExtents.back();
        if (last.offset + last.length == at) {
            last.length += clusterBytes;
        } else {
            out.usedExtents.push_back(VolumeExtent{at, clusterBytes});
        }
    }
    // The total covers data clusters only, not the metadata.
    out.totalBytes = clusters64 * clusterBytes;
    out.freeBytes = freeClusters * clusterBytes;
    out.label.clear();

    // The label lives in the root directory.
    const std::uint64_t dataStart = base + metaSectors * bps;
    bool found = false;
    if (bits != 32) {
        std::vector<std::uint8_t> dir(rootDirSectors * bps);
        if (ErrorCode e = read(base + (fatStart + std::uint64_t{b.fats} * b.fatSectors) * bps, dir);
            e != err::kSuccess) {
            return e;
        }
        // The return value is not needed here because the whole fixed root directory is in one
        // buffer.
        scanForLabel(dir, out.label, found);
    } else {
        std::vector<std::uint8_t> dir(clusterBytes);
        std::uint32_t c = b.rootCluster;
        // Each cluster at most once: a looping chain ends the scan.
        for (std::uint32_t steps = 0; c >= 2 && c < entries && steps < clusters; ++steps) {
            if (ErrorCode e = read(dataStart + std::uint64_t{c - 2} * clusterBytes, dir);
                e != err::kSuccess) {
                return e;
            }
            if (!scanForLabel(dir, out.label, found)) {
                break;
            }
            c = entry(c);
        }
    }
    // A missing label is not an error; out.label is then empty.
    return err::kSuccess;
}

// Reads descriptors one 2048-byte block at a time from block 16, at most 64 of them. It stops at
// the device end, at a block without the standard identifier, or at the set terminator.
ErrorCode readIsoVolume(const ReadBytes& read, std::uint64_t deviceBytes, VolumeInfo& out) {
    std::array<std::uint8_t, kIsoBlock> d{};
    bool primary = false;
    std::u16string jolietLabel;
    for (int i = 0; i < kIsoMaxDescriptors; ++i) {
        std::uint64_t off = (kIsoFirstDescriptor + static_cast<std::uint64_t>(i)) * kIsoBlock;
        if (off + kIsoBlock > deviceBytes) {
            break;
        }
        if (ErrorCode e = read(off, d); e != err::kSuccess) {
            return e;
        }
        if (d[1] != 'C' || d[2] != 'D' || d[3] != '0' || d[4] != '0' || d[5] != '1') {
            break;
        }
        if (d[0] == 255) {
            break;  // set terminator
        }
        // Only the first primary descriptor counts. Its space size at offset 80 times its block
        // size at offset 128 gives totalBytes. Its 32-byte field at offset 40 gives the label,
        // with non-ASCII bytes replaced by '_'.
        if (d[0] == 1 && !primary) {
            primary = true;
            std::uint32_t blocks = le32(d, 80);
            std::uint32_t blockSize = le16(d, 128);
            out.totalBytes = std::uint64_t{blocks} * blockSize;
            out.freeBytes = 0;
            out.label.clear();
            for (std::size_t k = 40; k < 72; ++k) {
                out.label.push_back(static_cast<char16_t>(d[k] < 0x80 ? d[k] : '_'));
            }
            while (!out.label.empty() && (out.label.back() == u' ' || out.label.back() == 0)) {
                out.label.pop_back();
            }
        } else if (d[0] == 2 && d[88] == '%' && d[89] == '/' &&
                   (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
            // Joliet: the label in UCS-2, big-endian.
            jolietLabel.clear();
            // A supplementary descriptor counts as Joliet only with one of the three escape
            // sequences at offset 88. Its 32-byte field holds 16 big-endian UTF-16 units, and a
            // later such descriptor replaces an earlier label.
            for (std::size_t k = 40; k + 1 < 72; k += 2) {
                jolietLabel.push_back(static_cast<char16_t>((d[k] << 8) | d[k + 1]));
            }
            while (!jolietLabel.empty() && (jolietLabel.back() == u' ' || jolietLabel.back() == 0)) {
                jolietLabel.pop_back();
            }
        }
    }
    // Without a primary descriptor the medium is not recognized, even if supplementary ones were
    // seen.
    if (!primary) {
        return err::kUnrecognizedVolume;
    }
    if (!jolietLabel.empty()) {
        out.label = jolietLabel;
    }
    // A volume claiming more than the medium holds is copied as far as the medium goes.
    out.volumeOffset = 0;
    // A descriptor claiming 700 MB on a 650 MB image gives volumeBytes of 650 MB, while totalBytes
    // keeps 700 MB; the whole copied range counts as used and freeBytes stays 0.
    out.volumeBytes = std::min(out.totalBytes, deviceBytes);
    out.usedExtents.assign(1, VolumeExtent{0, out.volumeBytes});
    return err::kSuccess;
}

}  // namespace vivev::platform::sim
