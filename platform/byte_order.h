#pragma once
// Little-endian integer fields for packed records that cross the platform boundary.
// They hold bytes, so the records keep their wire layout on any host and need no packing.

#include <cstddef>
#include <cstdint>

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

}  // namespace vivev::platform
