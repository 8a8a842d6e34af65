// Reading, setting and switching the USB interface through which the token presents its card.
#include "phi/interface_control.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "phi/commands.h"
#include "phi/guard.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi/transport.h"
#include "platform/host.h"

namespace vivev::phi {
namespace {

using platform::Handle;
namespace err = platform::err;

// The interface-query answer counts only when its first byte equals this mark; otherwise
// queryInterface returns kAnswerNotValid.
constexpr std::uint8_t kAnswerValid = 0xFF;
// The byte at answer[2] names the active interface by letter; any other value maps to
// PHI_INTERFACE_UNKNOWN.
constexpr std::uint8_t kLetterHid = 'H';
constexpr std::uint8_t kLetterCcid = 'C';
// Bit of answer[4]: set means the default interface is CCID, clear means HID.
constexpr std::uint8_t kDefaultIsCcid = 0x08;
// Bit of answer[1] in a rejected permanent set; when set, the entry point reports
// PHI_NOT_SUPPORTED instead of a plain failure.
constexpr std::uint8_t kNotSupportedBit = 0x02;
// Non-zero, so every caller that tests queryInterface against 0 treats an unmarked answer as a
// failure.
constexpr std::int32_t kAnswerNotValid = -0x10000;

constexpr std::string_view kUsbDevicePrefix = "USB\\VID_";
// 21 is the length of "USB\VID_" plus four vendor digits, "&PID_" and four product digits, e.g.
// "USB\VID_1234&PID_5678".
constexpr std::size_t kMinUsbDeviceIdLength = 21;
// 8 prefix characters + 4 vendor digits + '&' = 13, so searches start at the product part.
constexpr std::size_t kInterfacePartFrom = 13;  // after "USB\VID_xxxx&"
// String descriptor index whose first two characters, "SH" or "SC", show which interface is
// active.
constexpr std::uint8_t kKindString = 4;
// A string descriptor's length byte cannot exceed 255, so this bounds every read.
constexpr std::uint16_t kStringDescriptorMax = 255;
// String reads that ask the token to change to its other interface.
constexpr std::array<std::uint8_t, 6> kSwitchSequence{5, 5, 6, 6, 5, 5};

// The unsigned char cast keeps std::toupper defined for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// Checks initialisation before the letter, so an uninitialised API reports PHI_NOT_INITIALISED
// even for a bad letter.
std::int32_t checkDeviceCall(char letter) {
    if (!apiState().initialised) {
        return PHI_NOT_INITIALISED;
    }
    return isAlphabetic(letter) ? PHI_OK : PHI_BAD_PARAMETER;
}

// Where the token sits: the hub's device path, its port and the token's USB instance id.
struct HubLocation {
    std::string hubPath;
    std::string deviceId;
    // Filled in last by locateToken, only after portOf has found it.
    std::uint32_t port = 0;
};

// Opens the path with zero access, which only allows the device-number query. The handle is closed
// before the result is checked, so a failed query does not leave it open.
std::optional<std::uint32_t> deviceNumberOf(platform::IDrives& drives, const std::string& path) {
    Handle h;
    if (drives.open(path, 0, platform::share::kRead | platform::share::kWrite, 0, h) != err::kSuccess ||
        !h.valid()) {
        return std::nullopt;
    }
    platform::StorageDeviceNumber n{};
    const bool ok = drives.storageDeviceNumber(h, n) == err::kSuccess;
    drives.close(h);
    if (!ok) {
        return std::nullopt;
    }
    // Type and number are folded into one comparable value, e.g. type 7, number 2 gives 7*256+2 =
    // 1794.
    return n.deviceType.get() * 256u + n.deviceNumber.get();
}

// The USB device above a storage interface (its parent, or the parent's parent for a function of a
// composite device) and the path of the hub it is plugged into.
std::optional<HubLocation> hubOf(platform::IDeviceNodes& nodes, platform::DevNode interfaceNode) {
    // The interface node's parent must be a USB device whose id starts "USB\VID_" and is at least
    // 21 characters long.
    platform::DevNode node = 0;
    std::string id;
    if (nodes.parent(interfaceNode, node) != platform::cr::kSuccess ||
        nodes.instanceId(node, id) != platform::cr::kSuccess) {
        return std::nullopt;
    }
    if (!startsWithNoCase(id, kUsbDevicePrefix) || id.size() < kMinUsbDeviceIdLength) {
        return std::nullopt;
    }
    // An interface node of a composite device carries "&MI_xx" in its second part: go one up.
    const auto slash = id.find('\\', kInterfacePartFrom);
    const auto amp = id.find('&', kInterfacePartFrom);
    if (amp != std::string::npos && (slash == std::string::npos || amp < slash)) {
        if (nodes.parent(node, node) != platform::cr::kSuccess ||
            nodes.instanceId(node, id) != platform::cr::kSuccess) {
            return std::nullopt;
        }
    }
    // The device's own parent is taken as the hub; its id must start with "USB".
    platform::DevNode hubNode = 0;
    std::string hubId;
    if (nodes.parent(node, hubNode) != platform::cr::kSuccess ||
        nodes.instanceId(hubNode, hubId) != platform::cr::kSuccess || !startsWithNoCase(hubId, "USB")) {
        return std::nullopt;
    }
    // Backslashes become '#' to build an openable hub interface path, e.g. "USB\ROOT_HUB\4&1"
    // becomes "\\.\USB#ROOT_HUB#4&1#{class}".
    std::replace(hubId.begin(), hubId.end(), '\\', '#');
    HubLocation loc;
    loc.hubPath = "\\\\.\\" + hubId + "#{" + std::string(platform::kUsbHubInterfaceClass) + "}";
    // The id of the device itself, not of its "&MI_" function, is what portOf matches against.
    loc.deviceId = id;
    return loc;
}

// The hub port whose device has the kept instance id, found through its driver key.
std::optional<std::uint32_t> portOf(platform::Host& host, const HubLocation& loc) {
    auto& hubs = host.usbHubs;
    Handle hub;
    if (hubs.openHub(loc.hubPath, platform::access::kGenericWrite, platform::share::kWrite, hub) !=
            err::kSuccess ||
        !hub.valid()) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> found;
    platform::UsbNodeInformation node{};
    if (hubs.nodeInformation(hub, node) == err::kSuccess) {
        // The list of present USB devices is fetched once and reused for every port.
        const std::vector<platform::DevNode> usbDevices = host.deviceNodes.presentDevices("USB");
        // Hub ports are numbered from 1 to bNumberOfPorts inclusive, and the loop ends at the
        // first match.
        for (std::uint32_t port = 1; port <= node.hubDescriptor.bNumberOfPorts && !found; ++port) {
            platform::UsbConnection conn;
            // The extended information level is tried first, then the basic one; the port is
            // skipped only when both fail.
            if (hubs.connectionInformation(hub, port, platform::UsbConnectionInfoLevel::Extended, conn) !=
                    err::kSuccess &&
                hubs.connectionInformation(hub, port, platform::UsbConnectionInfoLevel::Basic, conn) !=
                    err::kSuccess) {
                continue;
            }
            if (conn.info.connectionStatus.get() !=
                static_cast<std::uint32_t>(platform::UsbConnectionStatus::DeviceConnected)) {
                continue;
            }
            std::u16string key16;
            if (hubs.driverKeyName(hub, port, key16) != err::kSuccess) {
                continue;
            }
            // Keeps the low byte of each UTF-16 unit, which reproduces the key exactly when it is
            // ASCII.
            std::string key;
            for (char16_t c : key16) {
                key.push_back(static_cast<char>(c & 0xFF));
            }
            // A port matches when a present device has a Driver property equal to the port's key
            // and an instance id equal to the kept id, both compared without case.
            for (platform::DevNode dev : usbDevices) {
                std::string driver;
                std::string id;
                if (host.deviceNodes.property(dev, platform::DevNodeProperty::Driver, driver) ==
                        platform::cr::kSuccess &&
                    equalNoCase(driver, key) &&
                    host.deviceNodes.instanceId(dev, id) == platform::cr::kSuccess &&
                    equalNoCase(id, loc.deviceId)) {
                    found = port;
                    break;
                }
            }
        }
    }
    // Reached on every path once the hub has opened, so the handle is always closed.
    hubs.closeHub(hub);
    return found;
}

std::optional<HubLocation> locateToken(platform::Host& host, char letter) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // The letter's bit in the logical-drive mask, e.g. 'e' becomes 'E', which is bit 4 (0x10); an
    // unset bit means no such drive.
    if ((host.drives.logicalDrives() & (1u << (upper - 'A'))) == 0) {
        return std::nullopt;
    }
    const std::string root = std::string(1, upper) + ":\\";
    // Only removable, fixed and CD-ROM drives map to an interface class; any other type yields
    // nothing.
    const platform::DriveType type = host.drives.driveType(root);
    platform::DeviceInterfaceClass cls;
    if (type == platform::DriveType::Removable || type == platform::DriveType::Fixed) {
        cls = platform::DeviceInterfaceClass::Disk;
    } else if (type == platform::DriveType::CdRom) {
        cls = platform::DeviceInterfaceClass::CdRom;
    } else {
        return std::nullopt;
    }
    // The volume "\\.\E:" gives the number that each present interface of the class must match.
    const auto number = deviceNumberOf(host.drives, std::string("\\\\.\\") + upper + ":");
    if (!number) {
        return std::nullopt;
    }
    // The first interface with the same number and a findable hub decides: if its port cannot be
    // found, the search ends rather than trying further interfaces.
    for (const auto& itf : host.deviceNodes.presentInterfaces(cls)) {
        if (deviceNumberOf(host.drives, itf.path) != number) {
            continue;
        }
        auto loc = hubOf(host.deviceNodes, itf.node);
        if (!loc) {
            continue;
        }
        const auto port = portOf(host, *loc);
        if (!port) {
            return std::nullopt;
        }
        loc->port = *port;
        return loc;
    }
    return std::nullopt;
}

// Byte 0 of a string descriptor is its length, byte 1 its type, then UTF-16LE units. The low byte
// of each unit is taken, bounded by the smaller of the declared and actual length. For example
// {8,3,'S',0,'H',0,'x',0} with chars 2 gives "SH"; an empty vector gives "".
std::string descriptorPrefix(const std::vector<std::uint8_t>& d, std::size_t chars) {
    std::string out;
    const std::size_t declared = d.empty() ? 0 : std::min<std::size_t>(d[0], d.size());
    // at + 1 < declared keeps both bytes of a unit inside the declared length.
    for (std::size_t at = 2; at + 1 < declared && out.size() < chars; at += 2) {
        out.push_back(static_cast<char>(d[at]));
    }
    return out;
}

// Locates the token's hub port, then reads the interface string. If it already names the target,
// this sets *alreadyActive and returns PHI_OK; otherwise it issues the switch reads. Any failed
// descriptor read gives PHI_SWITCH_FAILED.
std::int32_t switchInterface(char letter, std::uint8_t target, std::uint8_t* alreadyActive) {
    auto& host = phiHost();
    const auto loc = locateToken(host, letter);
    if (!loc) {
        return PHI_SWITCH_FAILED;
    }
    auto& hubs = host.usbHubs;
    Handle hub;
    if (hubs.openHub(loc->hubPath, platform::access::kGenericRead,
                     platform::share::kRead | platform::share::kWrite, hub) != err::kSuccess ||
        !hub.valid()) {
        return PHI_SWITCH_FAILED;
    }
    std::int32_t result = PHI_OK;
    std::vector<std::uint8_t> kind;
    if (hubs.descriptor(hub, loc->port, platform::UsbDescriptorType::String, kKindString, 0,
                        kStringDescriptorMax, kind) != err::kSuccess) {
        result = PHI_SWITCH_FAILED;
    } else if (descriptorPrefix(kind, 2) == (target == PHI_INTERFACE_HID ? "SH" : "SC")) {
        *alreadyActive = 1;
    } else {
        // The reads go in the array's order and their contents are discarded; the first failure
        // stops the sequence.
        for (std::uint8_t index : kSwitchSequence) {
            std::vector<std::uint8_t> ignored;
            if (hubs.descriptor(hub, loc->port, platform::UsbDescriptorType::String, index, 0,
                                kStringDescriptorMax, ignored) != err::kSuccess) {
                result = PHI_SWITCH_FAILED;
                break;
            }
        }
    }
    hubs.closeHub(hub);
    return result;
}

}  // namespace

// A non-zero transport result passes through unchanged. For example, answer[2] = 'C' with 0x08 set
// in answer[4] gives CCID for both current and default.
std::int32_t queryInterface(std::uint8_t& current, std::uint8_t& defaultInterface) {
    std::array<std::uint8_t, commands::kInterfaceAnswerLength> answer{};
    const std::int32_t r = sendCommand(commands::interfaceQuery(), answer);
    if (r != 0) {
        return r;
    }
    if (answer[0] != kAnswerValid) {
        return kAnswerNotValid;
    }
    current = answer[2] == kLetterHid    ? PHI_INTERFACE_HID
              : answer[2] == kLetterCcid ? PHI_INTERFACE_CCID
                                         : PHI_INTERFACE_UNKNOWN;
    defaultInterface = (answer[4] & kDefaultIsCcid) != 0 ? PHI_INTERFACE_CCID : PHI_INTERFACE_HID;
    return 0;
}

}  // namespace vivev::phi

using namespace vivev::phi;

// Both outputs are set to unknown right after the null check, so every later failure leaves them
// defined. Any non-zero from queryInterface collapses to PHI_INTERFACE_QUERY_FAILED.
extern "C" std::int32_t Phi_GetInterfaceType(char letter, std::uint8_t* current,
                                             std::uint8_t* defaultInterface) {
    return guarded(PHI_INTERFACE_QUERY_FAILED, [&]() -> std::int32_t {
        if (!apiState().initialised) {
            return PHI_NOT_INITIALISED;
        }
        if (current == nullptr || defaultInterface == nullptr) {
            return PHI_BAD_PARAMETER;
        }
        *current = PHI_INTERFACE_UNKNOWN;
        *defaultInterface = PHI_INTERFACE_UNKNOWN;
        if (const auto r = checkDeviceCall(letter); r != PHI_OK) {
            return r;
        }
        applyTargetRule(letter);
        return queryInterface(*current, *defaultInterface) == 0 ? PHI_OK : PHI_INTERFACE_QUERY_FAILED;
    });
}

// Only codes 0 (HID) and 1 (CCID) pass. A zero first byte in the answer means the set was
// accepted.
extern "C" std::int32_t Phi_SetInterfaceTypePermanent(char letter, std::uint8_t interfaceCode) {
    return guarded(PHI_SET_INTERFACE_FAILED, [&]() -> std::int32_t {
        if (!apiState().initialised) {
            return PHI_NOT_INITIALISED;
        }
        if (interfaceCode > PHI_INTERFACE_CCID) {
            return PHI_BAD_PARAMETER;
        }
        if (const auto r = checkDeviceCall(letter); r != PHI_OK) {
            return r;
        }
        applyTargetRule(letter);
        std::array<std::uint8_t, commands::kInterfaceAnswerLength> answer{};
        if (sendCommand(commands::permanentInterfaceSet(interfaceCode), answer) != 0) {
            return PHI_SET_INTERFACE_FAILED;
        }
        if (answer[0] == 0) {
            return PHI_OK;
        }
        return (answer[1] & kNotSupportedBit) != 0 ? PHI_NOT_SUPPORTED : PHI_SET_INTERFACE_FAILED;
    });
}

// *alreadyActive is reset to 0 before the switch, so it reads 1 only when the descriptor showed
// the target already active.
extern "C" std::int32_t Phi_SwitchInterface(char letter, std::uint8_t target, std::uint8_t* alreadyActive) {
    return guarded(PHI_SWITCH_FAILED, [&]() -> std::int32_t {
        if (!apiState().initialised) {
            return PHI_NOT_INITIALISED;
        }
        if (target > PHI_INTERFACE_CCID || alreadyActive == nullptr) {
            return PHI_BAD_PARAMETER;
        }
        if (const auto r = checkDeviceCall(letter); r != PHI_OK) {
            return r;
        }
        *alreadyActive = 0;
        applyTargetRule(letter);
        return switchInterface(letter, target, alreadyActive);
    });
}
