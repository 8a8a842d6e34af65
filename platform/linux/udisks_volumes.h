#pragma once
// A unit's file systems as the desktop mounts them: unmounted and mounted through UDisks2 over the
// system bus (which a desktop user may do without root), or with umount2 directly where no UDisks2
// runs (a server, root). Space comes from statvfs on the mount point.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine_view/token_link.h"

namespace vivev::platform::linux_host {

// The block node of a unit as it is now.
struct UnitBlocks {
    std::string node;     // /dev/sdb; empty when the unit is gone
    std::string sysPath;  // its sysfs folder, which lists its partitions
};

class UDisksVolumes final : public sim::ITokenVolumes {
public:
    using BlocksOf = std::function<UnitBlocks(std::uint8_t unit)>;
    explicit UDisksVolumes(BlocksOf blocksOf) : blocksOf_(std::move(blocksOf)) {}

    sim::UnitPlace place(std::uint8_t unit) override;
    ErrorCode unmount(std::uint8_t unit) override;
    ErrorCode mount(std::uint8_t unit) override;
    ErrorCode space(std::uint8_t unit, DiskSpace& out) override;
    ErrorCode show(std::uint8_t unit) override;

private:
    BlocksOf blocksOf_;
};

// UDisks2's object path for a block node ("/dev/sdb1" -> ".../block_devices/sdb1").
std::string UDisksBlockObject(const std::string& node);

}  // namespace vivev::platform::linux_host
