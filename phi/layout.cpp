/*
 * Two constant tables, one per token family, map a device type to its PartitionLayout.
 * lookupLayout picks the table by the family flag, and find returns the layout of the first row
 * with that type, or nothing.
 */
#include "phi/layout.h"

#include <array>

namespace vivev::phi {
namespace {

// The layout fields are {units, cdRom, otherDisk, mainDisk}; e.g. type 7 {2, -1, 0, 1} means two
// units, no CD-ROM unit, the other disk at index 0 and the main disk at index 1.
struct LayoutRow {
    int deviceType;
    PartitionLayout layout;
};

// New family. Note that type 21 puts the CD-ROM second here and first in the older family.
constexpr std::array kNewFamily{
    LayoutRow{3, {1, -1, -1, 0}},  LayoutRow{255, {1, -1, -1, 0}}, LayoutRow{7, {2, -1, 0, 1}},
    LayoutRow{8, {1, -1, 0, 0}},   LayoutRow{21, {2, 1, 0, -1}},   LayoutRow{22, {2, 0, 1, -1}},
    LayoutRow{28, {2, 0, 1, -1}},  LayoutRow{27, {3, 0, 1, 2}},    LayoutRow{31, {3, 0, 1, 2}},
    LayoutRow{30, {1, 0, -1, -1}}, LayoutRow{33, {2, -1, 1, 0}},
};

constexpr std::array kOlderFamily{
    LayoutRow{3, {1, -1, -1, 0}}, LayoutRow{15, {1, -1, -1, 0}}, LayoutRow{7, {2, -1, 0, 1}},
    LayoutRow{12, {2, -1, 0, 1}}, LayoutRow{8, {1, -1, 0, 0}},   LayoutRow{26, {1, -1, 0, 0}},
    LayoutRow{21, {2, 0, 1, -1}}, LayoutRow{24, {2, 0, 1, -1}},  LayoutRow{30, {1, 0, -1, -1}},
    LayoutRow{31, {3, 0, 1, 2}},
};

template <std::size_t N>
std::optional<PartitionLayout> find(const std::array<LayoutRow, N>& table, int deviceType) {
    for (const auto& row : table) {
        if (row.deviceType == deviceType) {
            return row.layout;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PartitionLayout> lookupLayout(int deviceType, bool newFamily) {
    return newFamily ? find(kNewFamily, deviceType) : find(kOlderFamily, deviceType);
}

}  // namespace vivev::phi
