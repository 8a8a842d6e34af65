#pragma once
// A umockdev testbed holding tokens the way the kernel shows them: the USB device with its
// interfaces, the SCSI host, target and units with block and sg nodes, the hidraw node and the usbfs
// node. Requests on the nodes (SG_IO, hidraw reads and writes, USBDEVFS_CONTROL) are answered by an
// in-process VirtualToken; when the token re-enumerates or vanishes the testbed follows with
// uevents. Programs using it run under umockdev-wrapper (child processes inherit it).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace vivev::test {

class TokenTestbed {
public:
    TokenTestbed();
    ~TokenTestbed();
    TokenTestbed(const TokenTestbed&) = delete;
    TokenTestbed& operator=(const TokenTestbed&) = delete;

    // Plugs `token` into the next root-hub port; the testbed follows its attachment from then on.
    void plug(vivev::sim::VirtualToken& token);
    // An unrelated USB disk and a USB keyboard.
    void plugUnrelatedDisk();
    void plugKeyboard();
    // Lets every user use the testbed (for a program run as another user), then takes the unit
    // nodes (block and sg) of token `index` away from everybody but root.
    void denyUnitNodesToOthers(std::size_t index);
    // Unplugs token `index` (uevent remove) as the kernel would, the token itself included.
    void unplug(std::size_t index);
    // Unplugs and plugs token `index` again (a power cycle): a new enumeration.
    void replug(std::size_t index);

    // The block node of a token's unit ("/dev/sdb").
    std::string blockNode(std::size_t index, std::uint8_t lun) const;
    // Adds the first partition below that block node, as the kernel does once it has read an MBR
    // there; returns its node ("/dev/sdb1"). Gone again when the token re-enumerates.
    std::string addPartition(std::size_t index, std::uint8_t lun);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A unit's contents (or its first `limit` bytes) read back through the token itself into `path`.
std::filesystem::path DumpUnit(vivev::sim::VirtualToken& token, std::uint8_t lun,
                               const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX);

}  // namespace vivev::test
