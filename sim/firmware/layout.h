// The controller's partition layout: which logical unit plays which role for a device type, and how
// the flash is split between the units when the token attaches.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace vivev::sim {

struct RoleLayout {
    int units = 0;
    int cdRom = -1;
    int otherDisk = -1;
    int mainDisk = -1;
};

// The layout table of the family, or nothing for a type the family does not know.
std::optional<RoleLayout> lookupLayout(Family family, std::uint8_t deviceType);

struct UnitPlan {
    LogicalUnit unit;
    std::uint64_t flashOffsetSectors = 0;  // where the unit starts in the flash
};

// Splits the flash for one attach. Disk units always start at the front of the flash, so a disk keeps
// its place when the CD-ROM size changes; the CD-ROM area follows them. A type without a layout comes
// up as a single disk unit.
std::vector<UnitPlan> planUnits(const TokenModel& model, std::uint8_t deviceType,
                                std::uint32_t infoCdSectors);

}  // namespace vivev::sim
