#pragma once
// The standard block commands every layer builds the same way: READ(10) and WRITE(10), big-endian
// block address and count.

#include <array>
#include <cstdint>

namespace vivev::platform::scsi {

inline constexpr std::uint8_t kOpRead10 = 0x28;
inline constexpr std::uint8_t kOpWrite10 = 0x2A;

using Cdb10 = std::array<std::uint8_t, 10>;

namespace detail {
constexpr Cdb10 blockCommand(std::uint8_t op, std::uint32_t lba, std::uint16_t count) {
    return Cdb10{op,
                 0,
                 static_cast<std::uint8_t>(lba >> 24),
                 static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8),
                 static_cast<std::uint8_t>(lba),
                 0,
                 static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count),
                 0};
}
}  // namespace detail

// `count` blocks of the unit's block size from block `lba`.
constexpr Cdb10 read10(std::uint32_t lba, std::uint16_t count) {
    return detail::blockCommand(kOpRead10, lba, count);
}

// As read10; `group` (byte 6) and `control` (byte 9) carry what a device expects there.
constexpr Cdb10 write10(std::uint32_t lba, std::uint16_t count, std::uint8_t group = 0,
                        std::uint8_t control = 0) {
    Cdb10 c = detail::blockCommand(kOpWrite10, lba, count);
    c[6] = group;
    c[9] = control;
    return c;
}

static_assert(read10(0x01020304, 0x0506) == Cdb10{0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0});

}  // namespace vivev::platform::scsi
