// Partition layout table: maps a token's device type and family to the roles of its logical units.
#pragma once

#include <cstdint>
#include <optional>

namespace vivev::phi {

// Unit index of each role; -1 when the layout has no unit in that role. The index is a position in
// the token's letter list and in its partition table.
struct PartitionLayout {
    int units = 0;
    int cdRom = -1;
    int otherDisk = -1;
    int mainDisk = -1;

    friend bool operator==(const PartitionLayout&, const PartitionLayout&) = default;
};

// Looks up the layout of `deviceType`; the new family (flag set) and the older family have separate
// tables. Types outside the tables yield nothing.
std::optional<PartitionLayout> lookupLayout(int deviceType, bool newFamily);

}  // namespace vivev::phi
