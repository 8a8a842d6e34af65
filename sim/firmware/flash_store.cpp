#include "sim/firmware/flash_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::size_t kSectorsOffset = 8;
constexpr std::size_t kInfoFlagOffset = 16;
constexpr std::size_t kInterfaceOffset = 17;
constexpr std::size_t kInfoOffset = 512;
constexpr std::uint8_t kUnset = 0xFF;
constexpr std::uint64_t kHole = 4096;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void preadAll(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("flash read");
        }
        if (r == 0) {  // past the end of a short file: erased flash reads as zero
            std::memset(p, 0, n);
            return;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
}

void pwriteAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("flash write");
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
}

void writeZeros(int fd, std::uint64_t at, std::uint64_t n) {
    static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (n > 0) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
        pwriteAll(fd, zeros.data(), piece, at);
        at += piece;
        n -= piece;
    }
}

}  // namespace

FlashStore::FlashStore(const std::string& path, std::uint64_t sectors) : path_(path), sectors_(sectors) {
    if (path_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vivev-flash-XXXXXX").string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            fail("create temporary flash file");
        }
        path_ = pattern;
        temporary_ = true;
    } else {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            fail("open flash file " + path_);
        }
    }

    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
        fail("look at flash file " + path_);
    }
    const std::uint64_t expected = kHeaderLength + sectors_ * kSectorLength;
    if (st.st_size == 0) {  // a new token: an erased flash
        if (::ftruncate(fd_, static_cast<off_t>(expected)) != 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
            fail("size flash file " + path_);
        }
        writeHeader();
        return;
    }

    // An existing file is the token's data: anything wrong with it is refused and the file left as it
    // is, never repaired by overwriting or filling with zeros.
    auto damaged = [&](const std::string& why) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("flash file " + path_ + " is damaged (" + why + "); left as it is");
    };
    if (!S_ISREG(st.st_mode)) {
        damaged("not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) < kHeaderLength) {
        damaged("only " + std::to_string(st.st_size) + " bytes");
    }
    std::array<std::uint8_t, kHeaderLength> header{};
    preadAll(fd_, header.data(), header.size(), 0);
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin() + kMagicOffset)) {
        damaged("its header is not a flash header");
    }
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stored |= static_cast<std::uint64_t>(header[kSectorsOffset + i]) << (8 * i);
    }
    if (stored != sectors_) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("flash file " + path_ + " holds a different flash size");
    }
    if (static_cast<std::uint64_t>(st.st_size) != expected) {
        damaged(std::to_string(st.st_size) + " bytes where the token needs " + std::to_string(expected));
    }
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

FlashStore::~FlashStore() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (temporary_) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

void FlashStore::check(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = sectors_ * kSectorLength;
    if (offset > size || length > size - offset) {
        throw std::out_of_range("flash access past the end");
    }
}

void FlashStore::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    check(offset, out.size());
    preadAll(fd_, out.data(), out.size(), kHeaderLength + offset);
}

void FlashStore::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
    check(offset, in.size());
    if (!in.empty() && std::all_of(in.begin(), in.end(), [](std::uint8_t b) { return b == 0; })) {
        zero(offset, in.size());
        return;
    }
    pwriteAll(fd_, in.data(), in.size(), kHeaderLength + offset);
}

void FlashStore::zero(std::uint64_t offset, std::uint64_t length) {
    check(offset, length);
    const std::uint64_t start = kHeaderLength + offset;
    const std::uint64_t end = start + length;
    const std::uint64_t holeStart = (start + kHole - 1) / kHole * kHole;
    const std::uint64_t holeEnd = end / kHole * kHole;
    if (holeEnd > holeStart &&
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(holeStart),
                    static_cast<off_t>(holeEnd - holeStart)) == 0) {
        writeZeros(fd_, start, holeStart - start);
        writeZeros(fd_, holeEnd, end - holeEnd);
        return;
    }
    writeZeros(fd_, start, length);  // no hole punching here: plain zeros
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
    pwriteAll(fd_, header.data(), header.size(), 0);
}

}  // namespace vivev::sim
