#pragma once
// Little-endian integer fields for packed records that cross the platform boundary.
// They hold bytes, so the records keep their wire layout on any host and need no packing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace vivev::platform {

struct Le16 {
    std::uint8_t bytes[2]{};

    constexpr std::uint16_t get() const { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }
    constexpr void set(std::uint16_t v) {
        bytes[0] = static_cast<std::uint8_t>(v);
        bytes[1] = static_cast<std::uint8_t>(v >> 8);
    }
    static constexpr Le16 of(std::uint16_t v) {
        Le16 r;
        r.set(v);
        return r;
    }
};

struct Le32 {
    std::uint8_t bytes[4]{};

    constexpr std::uint32_t get() const {
        return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
               (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    }
    constexpr void set(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    static constexpr Le32 of(std::uint32_t v) {
        Le32 r;
        r.set(v);
        return r;
    }
};

static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1);
static_assert(sizeof(Le32) == 4 && alignof(Le32) == 1);

// Integer fields at a byte offset of a device answer or an on-disk record. Each read checks that the
// field lies inside the span and throws std::out_of_range otherwise, so a short answer is never read
// past its end; the API's entry points turn the exception into their failure code.
namespace bytes {

inline std::span<const std::uint8_t> field(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    if (at > b.size() || b.size() - at < n) {
        throw std::out_of_range("field past the end of the bytes");
    }
    return b.subspan(at, n);
}

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    const auto f = field(b, at, 2);
    return static_cast<std::uint16_t>(f[0] | (f[1] << 8));
}

inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    const auto f = field(b, at, 4);
    return static_cast<std::uint32_t>(f[0]) | (static_cast<std::uint32_t>(f[1]) << 8) |
           (static_cast<std::uint32_t>(f[2]) << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    const auto f = field(b, at, 4);
    return (static_cast<std::uint32_t>(f[0]) << 24) | (static_cast<std::uint32_t>(f[1]) << 16) |
           (static_cast<std::uint32_t>(f[2]) << 8) | static_cast<std::uint32_t>(f[3]);
}

inline void putLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    if (at > b.size() || b.size() - at < 4) {
        throw std::out_of_range("field past the end of the bytes");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace bytes

}  // namespace vivev::platform
