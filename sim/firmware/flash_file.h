// The flash's backing file as the system offers it: positioned reads and writes, sizing, and
// freeing a zeroed range. One implementation per system; errors throw std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vivev::sim {

class FlashFile {
public:
    FlashFile() = default;
    ~FlashFile() { close(); }
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // Opens or creates `path`, readable and writable by this user only. An empty path creates a new
    // temporary file, removed again by close(), and stores its path there.
    // A path naming a link or anything but a regular file is refused.
    void open(std::string& path);
    void close() noexcept;

    // A read past the end of the file gives zeros (erased flash).
    void readAt(std::uint8_t* p, std::size_t n, std::uint64_t at) const;
    void writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t at);
    void resize(std::uint64_t length);
    std::uint64_t size() const;
    // Frees [at, at + n), which then reads as zeros; false when the file system cannot.
    bool punchHole(std::uint64_t at, std::uint64_t n) noexcept;

private:
    std::intptr_t handle_ = -1;
    std::string temporaryPath_;
};

}  // namespace vivev::sim
