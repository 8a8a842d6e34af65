/*
 * Keeps a simulated token's flash in a FlashFile: a 4096-byte header followed by sectors × 512
 * bytes of data. The constructor either sizes an empty file and writes a fresh header, or
 * validates an existing one (magic, stored sector count, exact length, info flag) and loads the
 * optional info page and default interface. Any mismatch closes the file and throws. read, write
 * and zero are bounds-checked against the data area and shifted past the header. storeInfo and
 * storeDefaultInterface update the cached member and then rewrite the whole header.
 */
#include "sim/firmware/flash_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vivev::sim {
namespace {

constexpr std::uint64_t kHeaderLength = 4096;  // keeps the flash data page-aligned in the file
constexpr std::uint64_t kSectorLength = 512;
constexpr std::string_view kMagic = "VVFLASH1";
constexpr std::size_t kMagicOffset = 0;
// Header layout: magic in bytes 0–7, little-endian sector count in bytes 8–15, info flag at 16,
// interface byte at 17, info page from 512.
constexpr std::size_t kSectorsOffset = 8;
constexpr std::size_t kInfoFlagOffset = 16;
constexpr std::size_t kInterfaceOffset = 17;
constexpr std::size_t kInfoOffset = 512;
// An interface byte of 0xFF means no default interface is stored.
constexpr std::uint8_t kUnset = 0xFF;
// Hole granularity, aligned to file offsets rather than data offsets.
constexpr std::uint64_t kHole = 4096;

void writeZeros(FlashFile& file, std::uint64_t at, std::uint64_t n) {
    // One shared 64 KiB buffer; for example, 150000 bytes are written as 65536 + 65536 + 18928.
    static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (n > 0) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
        file.writeAt(zeros.data(), piece, at);
        at += piece;
        n -= piece;
    }
}

}  // namespace

FlashStore::FlashStore(const std::string& path, std::uint64_t sectors) : path_(path), sectors_(sectors) {
    file_.open(path_);
    // For example, 2048 sectors need 4096 + 1048576 = 1052672 bytes.
    const std::uint64_t expected = kHeaderLength + sectors_ * kSectorLength;
    std::uint64_t length = 0;
    try {
        length = file_.size();
        // resize extends the file with bytes that read as zero, so the new data area starts all
        // zero.
        if (length == 0) {  // a new token: an erased flash
            file_.resize(expected);
            writeHeader();
            return;
        }
    } catch (...) {
        file_.close();
        throw;
    }

    // An existing file is the token's data: anything wrong with it is refused and the file left as it
    // is, never repaired by overwriting or filling with zeros.
    auto refuse = [&](const std::string& why) {
        file_.close();
        throw std::runtime_error("flash file " + path_ + " " + why);
    };
    auto damaged = [&](const std::string& why) { refuse("is damaged (" + why + "); left as it is"); };
    if (length < kHeaderLength) {
        damaged("only " + std::to_string(length) + " bytes");
    }
    std::array<std::uint8_t, kHeaderLength> header{};
    try {
        file_.readAt(header.data(), header.size(), 0);
    } catch (...) {
        file_.close();
        throw;
    }
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin() + kMagicOffset)) {
        damaged("its header is not a flash header");
    }
    std::uint64_t stored = 0;
    // Little-endian: the byte at offset 8 is least significant, matching writeHeader.
    for (std::size_t i = 0; i < 8; ++i) {
        stored |= static_cast<std::uint64_t>(header[kSectorsOffset + i]) << (8 * i);
    }
    // Reported as a different size, not as damage: the file can be valid for another sector count.
    if (stored != sectors_) {
        refuse("holds a different flash size");
    }
    if (length != expected) {
        damaged(std::to_string(length) + " bytes where the token needs " + std::to_string(expected));
    }
    // Only 0 (no info page) and 1 (info page present) are valid.
    if (header[kInfoFlagOffset] > 1) {
        damaged("bad information flag");
    }
    if (header[kInfoFlagOffset] != 0) {
        InfoPage page{};
        std::copy_n(header.begin() + kInfoOffset, page.size(), page.begin());
        info_ = page;
    }
    if (header[kInterfaceOffset] != kUnset) {
        defaultInterface_ = header[kInterfaceOffset];
    }
}

FlashStore::~FlashStore() = default;

void FlashStore::check(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = sectors_ * kSectorLength;
    // Comparing length with size - offset after checking offset avoids overflowing offset +
    // length. Example: size 1024, offset 1000, length 30 is refused because 30 > 24.
    if (offset > size || length > size - offset) {
        throw std::out_of_range("flash access past the end");
    }
}

void FlashStore::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    check(offset, out.size());
    file_.readAt(out.data(), out.size(), kHeaderLength + offset);
}

void FlashStore::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
    check(offset, in.size());
    // All-zero data is sent to zero() so whole blocks can be freed. An empty span skips this check
    // and writes nothing.
    if (!in.empty() && std::all_of(in.begin(), in.end(), [](std::uint8_t b) { return b == 0; })) {
        zero(offset, in.size());
        return;
    }
    file_.writeAt(in.data(), in.size(), kHeaderLength + offset);
}

void FlashStore::zero(std::uint64_t offset, std::uint64_t length) {
    check(offset, length);
    const std::uint64_t start = kHeaderLength + offset;
    const std::uint64_t end = start + length;
    // Rounds start up and end down to 4096. Example: offset 100, length 10000 gives start 4196 and
    // end 14196. The hole is 8192–12288, and plain zeros are written over 4196–8192 and
    // 12288–14196.
    const std::uint64_t holeStart = (start + kHole - 1) / kHole * kHole;
    const std::uint64_t holeEnd = end / kHole * kHole;
    // Falls through to plain zeros when no whole block fits or the hole cannot be punched.
    if (holeEnd > holeStart && file_.punchHole(holeStart, holeEnd - holeStart)) {
        writeZeros(file_, start, holeStart - start);
        writeZeros(file_, holeEnd, end - holeEnd);
        return;
    }
    writeZeros(file_, start, length);  // no hole punching here: plain zeros
}

void FlashStore::storeInfo(const InfoPage& page) {
    info_ = page;
    writeHeader();
}

void FlashStore::storeDefaultInterface(std::uint8_t code) {
    defaultInterface_ = code;
    writeHeader();
}

void FlashStore::writeHeader() {
    // The header is rebuilt from the members each time, with unused bytes zero, and all 4096 bytes
    // are written at offset 0.
    std::array<std::uint8_t, kHeaderLength> header{};
    std::copy(kMagic.begin(), kMagic.end(), header.begin() + kMagicOffset);
    for (std::size_t i = 0; i < 8; ++i) {
        header[kSectorsOffset + i] = static_cast<std::uint8_t>(sectors_ >> (8 * i));
    }
    header[kInfoFlagOffset] = info_ ? 1 : 0;
    header[kInterfaceOffset] = defaultInterface_.value_or(kUnset);
    if (info_) {
        std::copy(info_->begin(), info_->end(), header.begin() + kInfoOffset);
    }
    file_.writeAt(header.data(), header.size(), 0);
}

}  // namespace vivev::sim
