#pragma once
// The known answers-to-reset of the product line's cards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace libapdu {

// One record of the table as the library has always laid it out: 80 bytes, no padding.
struct AtrRecord {
    static constexpr std::size_t kMaxAtr = 36;

    std::array<std::uint8_t, 3> id;  // not interpreted
    std::uint8_t length;             // ATR length n, 0..36
    std::array<std::uint8_t, kMaxAtr> atr;
    std::array<std::uint8_t, kMaxAtr> mask;
    std::uint32_t value;  // 1 or 2, not interpreted
};
static_assert(sizeof(AtrRecord) == 80);
static_assert(offsetof(AtrRecord, id) == 0);
static_assert(offsetof(AtrRecord, length) == 3);
static_assert(offsetof(AtrRecord, atr) == 4);
static_assert(offsetof(AtrRecord, mask) == 40);
static_assert(offsetof(AtrRecord, value) == 76);

inline constexpr std::size_t kAtrRecords = 13;

// Record 0 (all zeros) stands for an unknown card; records 1..12 are the known ones.
const std::array<AtrRecord, kAtrRecords>& KnownAtrTable();

// The first record (search order 1..9, 11, 10, 12) whose length equals the ATR's and whose masked bytes
// equal the ATR's masked bytes; record 0 when none does.
const AtrRecord& LookupAtr(std::span<const std::uint8_t> atr);

// Index of a record of the table (0 for unknown).
std::size_t AtrRecordIndex(const AtrRecord& record);

inline bool IsKnownAtr(std::span<const std::uint8_t> atr) {
    return AtrRecordIndex(LookupAtr(atr)) != 0;
}

}  // namespace libapdu
