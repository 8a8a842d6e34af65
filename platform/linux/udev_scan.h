#pragma once
// What udev knows of the tokens plugged into this machine: the USB device and, below it, the SCSI
// units with their generic and block nodes, the HID interface's hidraw node and the usbfs node.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"

struct udev;

namespace vivev::platform::linux_host {

struct UnitNodes {
    std::uint8_t lun = 0;
    vivev::sim::UnitKind kind = vivev::sim::UnitKind::Disk;
    std::uint64_t sectors = 0;  // 512-byte sectors
    std::uint32_t blockSize = 512;
    std::string genericNode;  // /dev/sgN; empty when the sg driver is absent
    std::string blockNode;    // /dev/sdX, /dev/srN
    std::string blockSysPath;
};

struct TokenNodes {
    std::string sysPath;  // the USB device
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t busNumber = 0;
    std::uint32_t deviceNumber = 0;  // changes at every enumeration
    std::string usbfsNode;           // /dev/bus/usb/BBB/DDD
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configurationDescriptor;
    std::string vendorText;
    std::string productText;
    std::vector<UnitNodes> units;
    std::string hidrawNode;
    std::vector<std::uint8_t> reportDescriptor;
    // Every interface the configuration promises has its nodes (udev may still be adding them).
    bool complete = false;
};

// The USB ids that make a device a token.
struct TokenIds {
    std::set<std::uint16_t> vendorIds;
    std::set<std::uint16_t> productIds;
    bool matches(std::uint16_t vendorId, std::uint16_t productId) const {
        return vendorIds.count(vendorId) != 0 && productIds.count(productId) != 0;
    }
};
// The ids built in (the same as the udev rules are made with).
TokenIds BuiltInTokenIds();

// Every token udev lists now, in the order of their sysfs paths.
std::vector<TokenNodes> ScanTokens(struct udev* udev, const TokenIds& ids);

}  // namespace vivev::platform::linux_host
