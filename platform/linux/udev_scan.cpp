/*
 * Finds the tokens among udev's USB devices by vendor and product id and gathers the nodes and
 * descriptors the seats drive. describe reads the interface classes from the configuration
 * descriptor. It walks the device's sysfs subtree once, for SCSI devices with their sg and block
 * nodes and for the hidraw node with its report descriptor. It then marks the token complete only
 * when every node its interfaces call for is present. Tokens are sorted by sysfs path and units by
 * LUN, so every scan lists them in the same order.
 */
#include "platform/linux/udev_scan.h"

#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/linux/report_descriptor.h"

namespace vivev::platform::linux_host {

namespace {

constexpr std::uint8_t kTypeInterface = 4;
constexpr std::uint8_t kClassMassStorage = 0x08;
constexpr std::uint8_t kClassHid = 0x03;
constexpr std::uint8_t kScsiTypeCdRom = 5;
// A USB device descriptor is always 18 bytes long.
constexpr std::size_t kDeviceDescriptorLength = 18;

struct EnumerateDeleter {
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct DeviceDeleter {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using Enumerate = std::unique_ptr<udev_enumerate, EnumerateDeleter>;
using Device = std::unique_ptr<udev_device, DeviceDeleter>;

// A missing attribute reads as empty; trailing spaces and newlines are stripped, so space-padded
// vendor and model text comes out trimmed.
std::string attr(udev_device* d, const char* name) {
    const char* v = udev_device_get_sysattr_value(d, name);
    std::string s = v != nullptr ? v : "";
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) {
        s.pop_back();
    }
    return s;
}

// Unparsable text leaves the value at zero: "abc" gives 0.
template <class T>
T number(std::string_view text, int base = 10) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// Binary sysfs attributes (descriptors) may hold NUL bytes, so they are read as files.
std::vector<std::uint8_t> binaryAttr(udev_device* d, const char* name) {
    // A device without a path, or a file that cannot be opened, gives an empty vector.
    const char* base = udev_device_get_syspath(d);
    if (base == nullptr) {
        return {};
    }
    std::ifstream in(std::string(base) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every device in the sysfs subtree of `parent`, each made once: one walk serves every question
// about the token's interfaces, units and nodes (each walk costs a path lookup per device).
std::vector<Device> subtree(struct udev* udev, udev_device* parent) {
    std::vector<Device> out;
    Enumerate e(udev_enumerate_new(udev));
    if (!e) {
        return out;
    }
    udev_enumerate_add_match_parent(e.get(), parent);
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        // Devices that vanish between listing and lookup are skipped.
        if (Device d{udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry))}) {
            out.push_back(std::move(d));
        }
    }
    return out;
}

// A null devtype accepts any devtype of the subsystem.
bool is(udev_device* d, const char* subsystem, const char* devtype = nullptr) {
    const char* s = udev_device_get_subsystem(d);
    const char* t = udev_device_get_devtype(d);
    return s != nullptr && std::strcmp(s, subsystem) == 0 &&
           (devtype == nullptr || (t != nullptr && std::strcmp(t, devtype) == 0));
}

// Whether `d` lies below `ancestor` in sysfs.
bool below(udev_device* d, udev_device* ancestor) {
    const std::string_view path = udev_device_get_syspath(d);
    const std::string_view base = udev_device_get_syspath(ancestor);
    // The trailing '/' check keeps .../1-10 from counting as below .../1-1.
    return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/';
}

// The LUN is the number after the last colon of the sysname: "2:0:0:1" gives 1.
std::uint8_t lunOf(udev_device* scsi) {
    const std::string_view name = udev_device_get_sysname(scsi);
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? 0 : number<std::uint8_t>(name.substr(colon + 1));
}

std::string node(udev_device* d) {
    const char* n = udev_device_get_devnode(d);
    return n != nullptr ? n : "";
}

void describe(struct udev* udev, udev_device* usb, TokenNodes& t) {
    // The sysfs "descriptors" attribute: the device descriptor, then the active configuration's.
    const auto raw = binaryAttr(usb, "descriptors");
    // A shorter attribute leaves the device descriptor empty, which keeps the token incomplete.
    if (raw.size() >= kDeviceDescriptorLength) {
        t.deviceDescriptor.assign(raw.begin(), raw.begin() + kDeviceDescriptorLength);
        t.configurationDescriptor.assign(raw.begin() + kDeviceDescriptorLength, raw.end());
    }
    bool wantsStorage = false, wantsHid = false;
    // Needs nine bytes for a whole interface descriptor. A length below 2 stops the walk, since it
    // would never advance. Byte 5 is the interface class.
    for (std::size_t pos = 0; pos + 9 <= t.configurationDescriptor.size();) {
        const std::uint8_t len = t.configurationDescriptor[pos];
        if (len < 2) {
            break;
        }
        if (t.configurationDescriptor[pos + 1] == kTypeInterface && len >= 9) {
            wantsStorage |= t.configurationDescriptor[pos + 5] == kClassMassStorage;
            wantsHid |= t.configurationDescriptor[pos + 5] == kClassHid;
        }
        pos += len;
    }

    const std::vector<Device> devices = subtree(udev, usb);
    for (const auto& scsi : devices) {
        if (!is(scsi.get(), "scsi", "scsi_device")) {
            continue;
        }
        UnitNodes u;
        u.lun = lunOf(scsi.get());
        // Type 5 marks a CD-ROM, with 2048-byte blocks unless the block device says otherwise.
        u.kind = number<int>(attr(scsi.get(), "type")) == kScsiTypeCdRom ? vivev::sim::UnitKind::CdRom
                                                                         : vivev::sim::UnitKind::Disk;
        u.blockSize = u.kind == vivev::sim::UnitKind::CdRom ? 2048 : 512;
        // Vendor and model text come from the first SCSI device that has them.
        if (t.vendorText.empty()) {
            t.vendorText = attr(scsi.get(), "vendor");
            t.productText = attr(scsi.get(), "model");
        }
        for (const auto& d : devices) {
            if (!below(d.get(), scsi.get())) {
                continue;
            }
            if (is(d.get(), "scsi_generic")) {
                u.genericNode = node(d.get());
            } else if (is(d.get(), "block", "disk")) {
                u.blockNode = node(d.get());
                u.blockSysPath = udev_device_get_syspath(d.get());
                u.sectors = number<std::uint64_t>(attr(d.get(), "size"));
                // A nonzero logical block size from the queue overrides the default.
                if (const auto bs = number<std::uint32_t>(attr(d.get(), "queue/logical_block_size"));
                    bs != 0) {
                    u.blockSize = bs;
                }
            }
        }
        t.units.push_back(std::move(u));
    }
    std::sort(t.units.begin(), t.units.end(), [](const auto& a, const auto& b) { return a.lun < b.lun; });

    // With several hidraw nodes, the last one listed wins.
    for (const auto& h : devices) {
        if (!is(h.get(), "hidraw")) {
            continue;
        }
        t.hidrawNode = node(h.get());
        // The report descriptor is an attribute of the HID device the hidraw node belongs to.
        for (const auto& hid : devices) {
            if (is(hid.get(), "hid") && below(h.get(), hid.get())) {
                t.reportDescriptor = binaryAttr(hid.get(), "report_descriptor");
            }
        }
    }

    // Every unit must have a block or generic node; no units at all is not ready.
    const bool unitsReady =
        !t.units.empty() && std::all_of(t.units.begin(), t.units.end(), [](const UnitNodes& u) {
            return !u.blockNode.empty() || !u.genericNode.empty();
        });
    // Storage and HID requirements apply only when the configuration declares those interface
    // classes; a report descriptor that does not parse keeps the token incomplete.
    t.complete = !t.deviceDescriptor.empty() && !t.usbfsNode.empty() && (!wantsStorage || unitsReady) &&
                 (!wantsHid || (!t.hidrawNode.empty() && ReportLengthsOf(t.reportDescriptor).has_value()));
}

}  // namespace

// The ids come from build-time macros.
TokenIds BuiltInTokenIds() {
    TokenIds ids;
    ids.vendorIds.insert(VIVEV_TOKEN_VENDOR_ID);
    ids.productIds.insert(VIVEV_TOKEN_PRODUCT_ID_HID);
    ids.productIds.insert(VIVEV_TOKEN_PRODUCT_ID_CCID);
    return ids;
}

std::vector<TokenNodes> ScanTokens(struct udev* udev, const TokenIds& ids) {
    std::vector<TokenNodes> out;
    Enumerate e(udev_enumerate_new(udev));
    if (!e) {
        return out;
    }
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        Device usb{udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry))};
        if (!usb) {
            continue;
        }
        TokenNodes t;
        // Sysfs gives the ids as hexadecimal text.
        t.vendorId = number<std::uint16_t>(attr(usb.get(), "idVendor"), 16);
        t.productId = number<std::uint16_t>(attr(usb.get(), "idProduct"), 16);
        if (!ids.matches(t.vendorId, t.productId)) {
            continue;
        }
        t.sysPath = udev_device_get_syspath(usb.get());
        t.serial = attr(usb.get(), "serial");
        t.busNumber = number<std::uint32_t>(attr(usb.get(), "busnum"));
        t.deviceNumber = number<std::uint32_t>(attr(usb.get(), "devnum"));
        // The USB device's own devnode is the usbfs node used for control transfers.
        t.usbfsNode = node(usb.get());
        describe(udev, usb.get(), t);
        out.push_back(std::move(t));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sysPath < b.sysPath; });
    return out;
}

}  // namespace vivev::platform::linux_host
