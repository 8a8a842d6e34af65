#pragma once
// The shared table of per-drive lock words, as every program using it lays it out.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vivev::smartcard {

// Words are read and written in place by several processes of one machine, so the table uses the
// machine's own order; the layout other programs expect is little-endian.
static_assert(std::endian::native == std::endian::little, "the shared lock table is little-endian");

inline constexpr std::int32_t kDeviceLockTableMagic = 0x69733769;  // bytes "i7si" in memory order
inline constexpr std::int32_t kDeviceLockTableFormat = 1;
inline constexpr std::size_t kDeviceLockWords = 26;  // drives 'A'..'Z'

struct DeviceLockTable {
    std::int32_t magic;                    // written last by the creator: the table is ready
    std::int32_t format;                   // kDeviceLockTableFormat
    std::uint8_t reserved[8];              // left alone
    std::int32_t words[kDeviceLockWords];  // 0 free, 1 held; word of letter L at index L - 'A'
};

static_assert(std::is_standard_layout_v<DeviceLockTable>);
static_assert(sizeof(DeviceLockTable) == 120);
static_assert(offsetof(DeviceLockTable, magic) == 0);
static_assert(offsetof(DeviceLockTable, format) == 4);
static_assert(offsetof(DeviceLockTable, reserved) == 8);
static_assert(offsetof(DeviceLockTable, words) == 16);

}  // namespace vivev::smartcard
