/*
 * Chooses which logical unit plays each role, from one constant table per family keyed by device
 * type. It then divides the flash left after the reserved sectors among those units. The CD-ROM
 * size is clipped to whole 2048-byte blocks and leaves room for the disks, and the remainder goes
 * to one or two disk units. Disks are placed from the start of the flash and the CD-ROM area after
 * them, each plan recording its start offset in sectors.
 */
#include "sim/firmware/layout.h"

#include <algorithm>
#include <array>

namespace vivev::sim {
namespace {

struct Row {
    std::uint8_t type;
    RoleLayout layout;
};

// Fields run units, CD-ROM unit, other-disk unit, main-disk unit, with -1 meaning no such role.
// Type 7 has two units, with unit 0 as the other disk and unit 1 as the main disk. Type 8 names
// unit 0 for both disks, so that unit gets all the disk space.
constexpr std::array kNewFamily{
    Row{3, {1, -1, -1, 0}}, Row{255, {1, -1, -1, 0}}, Row{7, {2, -1, 0, 1}},  Row{8, {1, -1, 0, 0}},
    Row{21, {2, 1, 0, -1}}, Row{22, {2, 0, 1, -1}},   Row{28, {2, 0, 1, -1}}, Row{27, {3, 0, 1, 2}},
    Row{31, {3, 0, 1, 2}},  Row{30, {1, 0, -1, -1}},  Row{33, {2, -1, 1, 0}},
};

constexpr std::array kOlderFamily{
    Row{3, {1, -1, -1, 0}},  Row{15, {1, -1, -1, 0}}, Row{7, {2, -1, 0, 1}},  Row{12, {2, -1, 0, 1}},
    Row{8, {1, -1, 0, 0}},   Row{26, {1, -1, 0, 0}},  Row{21, {2, 0, 1, -1}}, Row{24, {2, 0, 1, -1}},
    Row{30, {1, 0, -1, -1}}, Row{31, {3, 0, 1, 2}},
};

constexpr std::uint32_t kCdBlockSectors = 4;  // 2048-byte blocks

}  // namespace

// The first matching row wins; any family other than New reads the older table.
std::optional<RoleLayout> lookupLayout(Family family, std::uint8_t deviceType) {
    auto find = [deviceType](const auto& table) -> std::optional<RoleLayout> {
        for (const auto& row : table) {
            if (row.type == deviceType) {
                return row.layout;
            }
        }
        return std::nullopt;
    };
    return family == Family::New ? find(kNewFamily) : find(kOlderFamily);
}

std::vector<UnitPlan> planUnits(const TokenModel& model, std::uint8_t deviceType,
                                std::uint32_t infoCdSectors) {
    // A type missing from the table falls back to a single disk in unit 0.
    RoleLayout layout = lookupLayout(model.family, deviceType).value_or(RoleLayout{1, -1, -1, 0});
    const std::uint64_t usable =
        model.flashSectors > model.reservedSectors ? model.flashSectors - model.reservedSectors : 0;
    const bool hasDisk = layout.otherDisk >= 0 || layout.mainDisk >= 0;

    // A stored CD-ROM size the flash cannot hold is cut down so that every disk keeps one granule.
    std::uint64_t cd = 0;
    if (layout.cdRom >= 0) {
        // The CD-ROM leaves room for a disk granule of max(alignment, 4) sectors. With 1000 usable
        // sectors, alignment 8 and a stored size of 999, room is 992 and cd becomes 992. A stored
        // 990 is rounded down to 988.
        const std::uint64_t keep =
            hasDisk ? std::max<std::uint64_t>(model.alignmentUnit, kCdBlockSectors) : 0;
        const std::uint64_t room = usable > keep ? usable - keep : 0;
        cd = std::min<std::uint64_t>(infoCdSectors, room);
        cd -= cd % kCdBlockSectors;
    }
    // cd never exceeds usable, so this subtraction cannot wrap.
    std::uint64_t rest = usable - cd;

    std::uint64_t mainSize = 0;
    std::uint64_t otherSize = 0;
    if (layout.mainDisk >= 0 && layout.otherDisk >= 0 && layout.mainDisk != layout.otherDisk) {
        // With 1001 sectors left and no main-disk size, main gets 500 and other gets 501. A set
        // size is capped at half of what is left.
        mainSize =
            model.mainDiskSectors != 0 ? std::min<std::uint64_t>(model.mainDiskSectors, rest / 2) : rest / 2;
        otherSize = rest - mainSize;
    } else if (layout.otherDisk >= 0) {
        otherSize = rest;
    } else {
        mainSize = rest;
    }

    // A unit that no role names keeps its default values apart from its number.
    std::vector<UnitPlan> plans(static_cast<std::size_t>(layout.units));
    for (std::size_t i = 0; i < plans.size(); ++i) {
        plans[i].unit.number = static_cast<std::uint8_t>(i);
    }
    std::uint64_t offset = 0;
    // Offsets grow in call order, so the disks come first and the CD-ROM area last.
    auto place = [&](int index, UnitKind kind, std::uint64_t sectors) {
        if (index < 0) {
            return;
        }
        auto& p = plans[static_cast<std::size_t>(index)];
        p.unit.kind = kind;
        p.unit.sectors = sectors;
        p.unit.blockSize = kind == UnitKind::CdRom ? 2048 : 512;
        p.flashOffsetSectors = offset;
        offset += sectors;
    };
    place(layout.otherDisk, UnitKind::Disk, otherSize);
    // For a shared unit mainSize is 0, so placing it a second time would overwrite the size it
    // just got.
    if (layout.mainDisk != layout.otherDisk) {
        place(layout.mainDisk, UnitKind::Disk, mainSize);
    }
    place(layout.cdRom, UnitKind::CdRom, cd);
    return plans;
}

}  // namespace vivev::sim
