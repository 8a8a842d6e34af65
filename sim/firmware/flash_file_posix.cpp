/*
 * Implements FlashFile on POSIX systems, with a raw file descriptor kept in handle_. open either
 * creates a uniquely named temporary file with mkstemp or opens the given path without following a
 * final symbolic link, and refuses anything that is not a regular file. Reads and writes go
 * through pread and pwrite at explicit offsets, so no shared file position is involved. They retry
 * on EINTR and keep going after partial transfers. close releases the descriptor and unlinks any
 * temporary file recorded by open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sim/firmware/flash_file.h"

namespace vivev::sim {
namespace {

// Reads errno when it throws, so it must be called straight after the failing system call, before
// anything else can overwrite errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void FlashFile::open(std::string& path) {
    int fd = -1;
    if (path.empty()) {
        // mkstemp replaces the trailing XXXXXX in place, so pattern must be a writable buffer
        // ending in them. It creates the file exclusively, readable and writable by the owner
        // only.
        std::string pattern = (std::filesystem::temp_directory_path() / "vivev-flash-XXXXXX").string();
        fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            fail("create temporary flash file");
        }
        // The generated name is handed back to the caller and also kept in temporaryPath_ so that
        // close() can unlink it.
        path = pattern;
        temporaryPath_ = pattern;
    } else {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
        // O_CLOEXEC keeps the descriptor out of child processes. Mode 0600 applies only when the
        // file is created.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            fail("open flash file " + path);
        }
        struct stat st {};
        // fstat on the descriptor checks the object actually opened, not whatever the path names
        // afterwards.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error("flash file " + path + " is not a regular file; left as it is");
        }
    }
    handle_ = fd;
}

std::uint64_t FlashFile::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        fail("look at flash file");
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void FlashFile::close() noexcept {
    // Resetting handle_ to -1 makes any later close(), including the destructor's, do nothing.
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

void FlashFile::readAt(std::uint8_t* p, std::size_t n, std::uint64_t at) const {
    while (n > 0) {
        ssize_t r = ::pread(static_cast<int>(handle_), p, n, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("flash read");
        }
        // Example: with a 4096-byte file, reading 100 bytes at 4050 gets 46 bytes, then pread
        // returns 0 and the remaining 54 bytes are zeroed.
        if (r == 0) {  // past the end of a short file: erased flash reads as zero
            std::memset(p, 0, n);
            return;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
}

void FlashFile::writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t r = ::pwrite(static_cast<int>(handle_), p, n, static_cast<off_t>(at));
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

void FlashFile::resize(std::uint64_t length) {
    if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
        fail("size flash file");
    }
}

bool FlashFile::punchHole(std::uint64_t at, std::uint64_t n) noexcept {
    // FALLOC_FL_KEEP_SIZE stops a hole at the end of the file from shrinking it. Errors come back
    // as false instead of throwing.
    return ::fallocate(static_cast<int>(handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                       static_cast<off_t>(at), static_cast<off_t>(n)) == 0;
}

}  // namespace vivev::sim
