// vivev-simhost: attaches fresh virtual tokens to a simulated machine and prints what the machine
// presents through its ports, the way a program on it would find them.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace {

using namespace vivev::platform;

// Keeps ASCII code units and turns every other unit into '?', so a surrogate pair prints as two
// question marks.
std::string narrow(const std::u16string& s) {
    std::string r;
    for (char16_t c : s) {
        r.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return r;
}

// Reads little-endian UTF-16 pairs, keeping bytes 0x20 to 0x7F whose high byte is zero and writing
// '?' otherwise. A trailing odd byte is ignored. For example, bytes 41 00 E9 00 give "A?".
std::string narrowUtf16Bytes(const std::vector<std::uint8_t>& b) {
    std::string r;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        r.push_back(b[i + 1] == 0 && b[i] >= 0x20 && b[i] < 0x80 ? static_cast<char>(b[i]) : '?');
    }
    return r;
}

// Any type not listed here, including an unknown value, prints as "unknown".
const char* driveTypeName(DriveType t) {
    switch (t) {
        case DriveType::Removable:
            return "removable";
        case DriveType::Fixed:
            return "fixed";
        case DriveType::Remote:
            return "network";
        case DriveType::CdRom:
            return "cd-rom";
        case DriveType::RamDisk:
            return "ram disk";
        default:
            return "unknown";
    }
}

// Bit n of logicalDrives() stands for letter 'A'+n; mask 0x14 sets bits 2 and 4, giving C: and E:.
// Each drive prints its type, a device number when its \\.\X: path opens, and free space and
// label, or the error code when there is no file system.
void printDrives(Host& host) {
    std::printf("Drives:\n");
    std::uint32_t mask = host.drives.logicalDrives();
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (!(mask & (1u << (c - 'A')))) {
            continue;
        }
        std::string root = std::string(1, c) + ":\\";
        std::printf("  %s  %-9s", root.c_str(), driveTypeName(host.drives.driveType(root)));
        Handle h;
        if (host.drives.open(std::string("\\\\.\\") + c + ":", 0, share::kRead | share::kWrite, 0, h) ==
            err::kSuccess) {
            StorageDeviceNumber n{};
            if (host.drives.storageDeviceNumber(h, n) == err::kSuccess) {
                std::printf("  device %u:%u", n.deviceType.get(), n.deviceNumber.get());
            }
            host.drives.close(h);
        }
        DiskSpace space;
        std::u16string label;
        // Widens the ASCII root char by char into the UTF-16 path the file-system calls take.
        std::u16string wroot(root.begin(), root.end());
        ErrorCode e = host.fileSystem.diskFreeSpace(wroot, space);
        if (e == err::kSuccess) {
            host.fileSystem.volumeLabel(wroot, label);
            // Shifting right by 20 gives whole MiB, rounded down; for example, 1610612736 bytes
            // print as 1536.
            std::printf("  %llu of %llu MiB free, label \"%s\"",
                        static_cast<unsigned long long>(space.freeBytesAvailable >> 20),
                        static_cast<unsigned long long>(space.totalBytes >> 20), narrow(label).c_str());
        } else {
            std::printf("  (no file system: error %u)", e);
        }
        std::printf("\n");
    }
}

// Prints a service's Enum key: its Count and the values named "0" to Count-1, each holding a
// device instance id. Each id is then looked up under CurrentControlSet\Enum to show its
// ParentIdPrefix, and ids without that value print alone.
void printKey(Host& host, const std::string& path) {
    Handle key;
    if (host.registry.openKey(RegistryRoot::LocalMachine, path, key) != err::kSuccess) {
        std::printf("  %s: (absent)\n", path.c_str());
        return;
    }
    std::uint32_t count = 0;
    host.registry.readNumber(key, "Count", count);
    std::printf("  %s: Count %u\n", path.c_str(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string id;
        if (host.registry.readString(key, std::to_string(i), id) == err::kSuccess) {
            std::printf("    %u = %s\n", i, id.c_str());
            Handle dev;
            if (host.registry.openKey(RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Enum\\" + id,
                                      dev) == err::kSuccess) {
                std::string prefix;
                if (host.registry.readString(dev, "ParentIdPrefix", prefix) == err::kSuccess) {
                    std::printf("        ParentIdPrefix = %s\n", prefix.c_str());
                }
                host.registry.closeKey(dev);
            }
        }
    }
    host.registry.closeKey(key);
}

// Lists every root hub under ROOT_HUB20 and ROOT_HUB with its SymbolicName, which is empty when
// Device Parameters won't open. Then it prints the Disk and Cdrom service lists and the
// MountedDevices values for C: to Z:.
void printRegistry(Host& host) {
    std::printf("Registry:\n");
    for (const char* hubs : {"SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB20",
                             "SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB"}) {
        Handle key;
        if (host.registry.openKey(RegistryRoot::LocalMachine, hubs, key) != err::kSuccess) {
            continue;
        }
        std::string name;
        // enumSubKey is called with rising indexes until it fails, which ends the listing.
        for (std::uint32_t i = 0; host.registry.enumSubKey(key, i, name) == err::kSuccess; ++i) {
            Handle params;
            std::string symbolic;
            if (host.registry.openKey(RegistryRoot::LocalMachine,
                                      std::string(hubs) + "\\" + name + "\\Device Parameters",
                                      params) == err::kSuccess) {
                host.registry.readString(params, "SymbolicName", symbolic);
                host.registry.closeKey(params);
            }
            std::printf("  root hub %s: SymbolicName %s\n", name.c_str(), symbolic.c_str());
        }
        host.registry.closeKey(key);
    }
    printKey(host, "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum");
    printKey(host, "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum");
    Handle mounted;
    if (host.registry.openKey(RegistryRoot::LocalMachine, "SYSTEM\\MountedDevices", mounted) ==
        err::kSuccess) {
        std::printf("  SYSTEM\\MountedDevices:\n");
        for (char c = 'C'; c <= 'Z'; ++c) {
            std::vector<std::uint8_t> value;
            std::string name = std::string("\\DosDevices\\") + c + ":";
            if (host.registry.readBinary(mounted, name, value) == err::kSuccess) {
                // A value longer than 4 bytes that starts with a UTF-16 backslash (5C 00) prints
                // as text. Any other value prints only its byte count.
                bool text = value.size() > 4 && value[0] == '\\' && value[1] == 0;
                std::printf("    %s = %s\n", name.c_str(),
                            text ? narrowUtf16Bytes(value).c_str()
                                 : ("(" + std::to_string(value.size()) + " bytes)").c_str());
            }
        }
        host.registry.closeKey(mounted);
    }
}

// Asks for up to 255 bytes of string `index` in language 0. It drops the two-byte descriptor
// header (length and type) and narrows the UTF-16 rest. A failed or shorter reply prints as "-".
std::string stringDescriptor(Host& host, Handle hub, std::uint32_t port, std::uint8_t index) {
    std::vector<std::uint8_t> d;
    if (host.usbHubs.descriptor(hub, port, UsbDescriptorType::String, index, 0, 255, d) != err::kSuccess ||
        d.size() < 2) {
        return "-";
    }
    d.erase(d.begin(), d.begin() + 2);
    return narrowUtf16Bytes(d);
}

// Prints the hub's port count and visits ports 1 to bNumberOfPorts. It skips ports without a
// connected device and walks child hubs one level deeper. Other devices print their IDs, open
// pipes and driver key. %*s with depth*2 indents two spaces per level.
void walkHub(Host& host, const std::string& name, int depth) {
    Handle hub;
    if (host.usbHubs.openHub("\\\\.\\" + name, access::kGenericWrite, share::kWrite, hub) != err::kSuccess) {
        std::printf("%*s(cannot open %s)\n", depth * 2, "", name.c_str());
        return;
    }
    // Zero-initialised, so if nodeInformation fails the hub shows 0 ports and the loop does
    // nothing.
    UsbNodeInformation node{};
    host.usbHubs.nodeInformation(hub, node);
    std::printf("%*shub %s, %u ports\n", depth * 2, "", name.c_str(), node.hubDescriptor.bNumberOfPorts);
    for (std::uint32_t p = 1; p <= node.hubDescriptor.bNumberOfPorts; ++p) {
        UsbConnection c;
        if (host.usbHubs.connectionInformation(hub, p, UsbConnectionInfoLevel::Extended, c) !=
                err::kSuccess ||
            c.info.connectionStatus.get() !=
                static_cast<std::uint32_t>(UsbConnectionStatus::DeviceConnected)) {
            continue;
        }
        if (c.info.deviceIsHub) {
            std::u16string child;
            if (host.usbHubs.connectionName(hub, p, child) == err::kSuccess) {
                walkHub(host, narrow(child), depth + 1);
            }
            continue;
        }
        std::u16string driver;
        host.usbHubs.driverKeyName(hub, p, driver);
        const auto& d = c.info.deviceDescriptor;
        std::printf("%*s  port %u: VID_%04X PID_%04X, %u pipes, driver %s\n", depth * 2, "", p,
                    d.idVendor.get(), d.idProduct.get(), c.info.numberOfOpenPipes.get(),
                    narrow(driver).c_str());
        // Strings are fetched only when the device names a serial string; string 4 is read at that
        // fixed index whatever the descriptor says.
        if (d.iSerialNumber != 0) {
            std::printf("%*s    serial \"%s\", string 4 \"%s\"\n", depth * 2, "",
                        stringDescriptor(host, hub, p, d.iSerialNumber).c_str(),
                        stringDescriptor(host, hub, p, 4).c_str());
        }
    }
    host.usbHubs.closeHub(hub);
}

// Every interface path is printed. Only those that open get attributes, serial and report lengths,
// each shown just when its query succeeds.
void printHid(Host& host) {
    std::printf("HID interfaces:\n");
    for (const auto& path : host.hid.interfacePaths()) {
        Handle h;
        std::printf("  %s\n", path.c_str());
        if (host.hid.open(path, 0, share::kRead | share::kWrite, 0, h) != err::kSuccess) {
            continue;
        }
        HidAttributes a;
        HidCapabilities caps;
        std::u16string serial;
        if (host.hid.attributes(h, a) == err::kSuccess) {
            std::printf("    VID_%04X PID_%04X version %04X", a.vendorId, a.productId, a.versionNumber);
        }
        if (host.hid.serialNumber(h, 128, serial) == err::kSuccess) {
            std::printf(", serial \"%s\"", narrow(serial).c_str());
        }
        if (host.hid.capabilities(h, caps) == err::kSuccess) {
            std::printf(", reports in %u out %u", caps.inputReportLength, caps.outputReportLength);
        }
        std::printf("\n");
        host.hid.close(h);
    }
}

// Prints the node's instance id with its service and class, then each child one level deeper. The
// indent is two spaces per level on top of a base of two.
void printNode(Host& host, DevNode node, int depth) {
    std::string id, service, cls;
    host.deviceNodes.instanceId(node, id);
    host.deviceNodes.property(node, DevNodeProperty::Service, service);
    host.deviceNodes.property(node, DevNodeProperty::Class, cls);
    std::printf("%*s%s  [%s/%s]\n", depth * 2 + 2, "", id.c_str(), service.c_str(), cls.c_str());
    DevNode child = 0;
    // nextSibling reads from and writes into the same child, advancing it in place until the call
    // stops returning success.
    for (ConfigRet r = host.deviceNodes.firstChild(node, child); r == cr::kSuccess;
         r = host.deviceNodes.nextSibling(child, child)) {
        printNode(host, child, depth + 1);
    }
}

}  // namespace

// Attaches 0 to 8 fresh tokens with serials "TV" plus a ten-digit number (TV0000000001 first). It
// then prints the machine line, drives, registry, USB tree, HID interfaces and device nodes, in
// that order.
int main(int argc, char** argv) {
    CLI::App app{"Print what the simulated host presents for a number of virtual tokens"};
    int tokens = 1;
    bool notAdmin = false;
    app.add_option("--tokens", tokens, "number of virtual tokens to attach")->check(CLI::Range(0, 8));
    app.add_flag("--not-admin", notAdmin, "run as a user without administrator rights");
    CLI11_PARSE(app, argc, argv);

    namespace psim = vivev::platform::sim;
    psim::MachineConfig config;
    config.system.administrator = !notAdmin;
    psim::SimHost machine(config);
    // Holds the tokens for the rest of main, because addToken is given a reference to each.
    std::vector<std::unique_ptr<vivev::sim::VirtualToken>> owned;
    for (int i = 0; i < tokens; ++i) {
        vivev::sim::TokenModel model;
        char serial[32];
        std::snprintf(serial, sizeof(serial), "TV%010d", i + 1);
        model.serial = serial;
        model.flashSectors = 1u << 21;  // 1 GiB: a sparse temporary file
        model.cdSectors = 1u << 16;     // 32 MiB
        owned.push_back(std::make_unique<vivev::sim::VirtualToken>(model));
        machine.addToken(*owned.back());
    }
    Host& host = machine.host();
    OsVersion v = host.system.osVersion();
    bool admin = false;
    host.system.checkAdministrator(admin);
    std::printf("Machine %s: OS %u.%u.%u, %s, %d token(s)\n", host.system.computerName().c_str(), v.major,
                v.minor, v.build, admin ? "administrator" : "not an administrator", tokens);
    printDrives(host);
    printRegistry(host);
    std::printf("USB:\n");
    Handle rootKey;
    std::string hubKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB20";
    if (host.registry.openKey(RegistryRoot::LocalMachine, hubKey, rootKey) == err::kSuccess) {
        std::string name;
        for (std::uint32_t i = 0; host.registry.enumSubKey(rootKey, i, name) == err::kSuccess; ++i) {
            Handle params;
            std::string symbolic;
            if (host.registry.openKey(RegistryRoot::LocalMachine,
                                      hubKey + "\\" + name + "\\Device Parameters",
                                      params) == err::kSuccess) {
                host.registry.readString(params, "SymbolicName", symbolic);
                host.registry.closeKey(params);
                walkHub(host, symbolic.substr(4), 1);
            }
        }
        host.registry.closeKey(rootKey);
    }
    printHid(host);
    std::printf("Device nodes:\n");
    DevNode root = 0;
    // The tree starts at the node located by instance id HTREE\ROOT\0; if that fails, the section
    // stays empty.
    if (host.deviceNodes.locate("HTREE\\ROOT\\0", root) == cr::kSuccess) {
        printNode(host, root, 0);
    }
    return 0;
}
