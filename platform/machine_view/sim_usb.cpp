// The USB hub and device-node ports of the simulated host.

#include <algorithm>
#include <cstring>

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

// The only language that the fixed devices list in string descriptor 0.
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// Device descriptor for the devices that are not tokens. All string indexes stay zero, bcdDevice
// is fixed at 1.00 and there is one configuration. Multi-byte fields are written through set().
UsbDeviceDescriptor plainDeviceDescriptor(std::uint8_t cls, std::uint16_t vid, std::uint16_t pid,
                                          std::uint16_t bcdUsb, std::uint8_t maxPacket0) {
    UsbDeviceDescriptor d{};
    d.bLength = sizeof(UsbDeviceDescriptor);
    d.bDescriptorType = static_cast<std::uint8_t>(UsbDescriptorType::Device);
    d.bcdUSB.set(bcdUsb);
    d.bDeviceClass = cls;
    d.bMaxPacketSize0 = maxPacket0;
    d.idVendor.set(vid);
    d.idProduct.set(pid);
    d.bcdDevice.set(0x0100);
    d.bNumConfigurations = 1;
    return d;
}

// Copies the sizeof(T) raw bytes of a record, so the descriptor structs must have their wire
// layout with no padding.
template <class T>
void append(std::vector<std::uint8_t>& out, const T& rec) {
    auto* p = reinterpret_cast<const std::uint8_t*>(&rec);
    out.insert(out.end(), p, p + sizeof(T));
}

// One configuration with one interface and one interrupt-in endpoint.
std::vector<std::uint8_t> plainConfiguration(std::uint8_t interfaceClass, std::uint16_t maxPacket) {
    // Per the USB standard, 0xA0 is bus-powered with remote wakeup, and bMaxPower 50 in units of 2
    // mA is 100 mA. Endpoint address 0x81 is IN endpoint 1, and bmAttributes 0x03 makes it an
    // interrupt endpoint.
    UsbConfigurationDescriptor c{};
    c.bLength = sizeof(c);
    c.bDescriptorType = static_cast<std::uint8_t>(UsbDescriptorType::Configuration);
    c.wTotalLength.set(sizeof(UsbConfigurationDescriptor) + sizeof(UsbInterfaceDescriptor) +
                       sizeof(UsbEndpointDescriptor));
    c.bNumInterfaces = 1;
    c.bConfigurationValue = 1;
    c.bmAttributes = 0xA0;
    c.bMaxPower = 50;
    UsbInterfaceDescriptor i{};
    i.bLength = sizeof(i);
    i.bDescriptorType = static_cast<std::uint8_t>(UsbDescriptorType::Interface);
    i.bNumEndpoints = 1;
    i.bInterfaceClass = interfaceClass;
    UsbEndpointDescriptor e{};
    e.bLength = sizeof(e);
    e.bDescriptorType = static_cast<std::uint8_t>(UsbDescriptorType::Endpoint);
    e.bEndpointAddress = 0x81;
    e.bmAttributes = 0x03;
    e.wMaxPacketSize.set(maxPacket);
    e.bInterval = 10;
    std::vector<std::uint8_t> out;
    append(out, c);
    append(out, i);
    append(out, e);
    return out;
}

// Walks the descriptors by their own bLength and makes one pipe per endpoint descriptor. The walk
// stops at a length below 2 or one that runs past the end, so a truncated configuration yields
// only the endpoints before the break. With the standard sizes 9, 9 and 7, plainConfiguration's 25
// bytes give one pipe.
std::vector<UsbPipeInfo> pipesOf(const std::vector<std::uint8_t>& config) {
    std::vector<UsbPipeInfo> pipes;
    std::size_t pos = 0;
    while (pos + 2 <= config.size()) {
        std::uint8_t len = config[pos];
        if (len < 2 || pos + len > config.size()) {
            break;
        }
        if (config[pos + 1] == static_cast<std::uint8_t>(UsbDescriptorType::Endpoint) &&
            len >= sizeof(UsbEndpointDescriptor)) {
            UsbPipeInfo p{};
            std::memcpy(&p.endpointDescriptor, &config[pos], sizeof(UsbEndpointDescriptor));
            pipes.push_back(p);
        }
        pos += len;
    }
    return pipes;
}

// lowSpeed feeds the speed that connectionInformation reports; a token's PortDevice keeps the
// default false, so tokens report full or high speed.
struct PortDevice {
    UsbDeviceDescriptor device{};
    std::vector<std::uint8_t> configuration;
    bool isHub = false;
    bool lowSpeed = false;
};

// Device class 0 leaves the class to the interface, which is HID (3). It has 8-byte packets, USB
// 1.1 and low speed.
PortDevice keyboardDevice() {
    return {plainDeviceDescriptor(0x00, 0x046D, 0xC31C, 0x0110, 8), plainConfiguration(0x03, 8), false, true};
}

// Device class 9 is a hub; its interrupt endpoint carries 1-byte packets.
PortDevice hubDevice() {
    return {plainDeviceDescriptor(0x09, 0x05E3, 0x0608, 0x0200, 64), plainConfiguration(0x09, 1), true,
            false};
}

}  // namespace

// ---- hubs ----

ErrorCode SimUsbHubs::openHub(std::string_view path, std::uint32_t /*desiredAccess*/,
                              std::uint32_t /*shareMode*/, Handle& out) {
    // The path must begin with "\\.\", and the rest is compared to hub names without regard to
    // case. Access and share mode are ignored.
    out = kInvalidHandle;
    if (path.substr(0, 4) != "\\\\.\\") {
        return err::kFileNotFound;
    }
    std::string_view name = path.substr(4);
    for (const auto& hub : h_.view().hubs) {
        if (equalsNoCase(hub.name, name)) {
            out = h_.addHandle(HubHandle{hub.instanceId});
            return err::kSuccess;
        }
    }
    return err::kFileNotFound;
}

void SimUsbHubs::closeHub(Handle hub) {
    if (h_.handle<HubHandle>(hub) != nullptr) {
        h_.removeHandle(hub);
    }
}

namespace {

// Finds the hub again in the current view by instance id. A handle whose hub has gone gives
// device-not-connected, while a handle of the wrong kind gives invalid-handle.
const HubRec* hubOf(SimHost::Impl& h, Handle handle, ErrorCode& error) {
    auto* hh = h.handle<HubHandle>(handle);
    if (hh == nullptr) {
        error = err::kInvalidHandle;
        return nullptr;
    }
    for (const auto& hub : h.view().hubs) {
        if (equalsNoCase(hub.instanceId, hh->instanceId)) {
            error = err::kSuccess;
            return &hub;
        }
    }
    error = err::kDeviceNotConnected;
    return nullptr;
}

}  // namespace

// The port count is the size of rec->ports, cut to 8 bits. bPowerOnToPowerGood 50 is in units of 2
// ms, which is 100 ms. hubIsBusPowered 0 reports a self-powered hub.
ErrorCode SimUsbHubs::nodeInformation(Handle hub, UsbNodeInformation& out) {
    ErrorCode error = err::kSuccess;
    const HubRec* rec = hubOf(h_, hub, error);
    if (rec == nullptr) {
        return error;
    }
    out = {};
    out.nodeType.set(static_cast<std::uint32_t>(UsbHubNodeType::Hub));
    out.hubDescriptor.bDescriptorLength = 9;
    out.hubDescriptor.bDescriptorType = static_cast<std::uint8_t>(UsbDescriptorType::Hub);
    out.hubDescriptor.bNumberOfPorts = static_cast<std::uint8_t>(rec->ports.size());
    out.hubDescriptor.bPowerOnToPowerGood = 50;
    out.hubIsBusPowered = 0;
    return err::kSuccess;
}

const PortRec* SimUsbHubs::port(Handle hub, std::uint32_t port, ErrorCode& error) {
    const HubRec* rec = hubOf(h_, hub, error);
    if (rec == nullptr) {
        return nullptr;
    }
    if (port == 0 || port > rec->ports.size()) {
        error = err::kInvalidParameter;
        return nullptr;
    }
    return &rec->ports[port - 1];
}

ErrorCode SimUsbHubs::connectionInformation(Handle hub, std::uint32_t portNo, UsbConnectionInfoLevel level,
                                            UsbConnection& out) {
    ErrorCode error = err::kSuccess;
    const PortRec* p = port(hub, portNo, error);
    if (p == nullptr) {
        return error;
    }
    out = {};
    out.info.connectionIndex.set(portNo);
    if (p->kind == PortKind::Empty) {
        out.info.connectionStatus.set(static_cast<std::uint32_t>(UsbConnectionStatus::NoDeviceConnected));
        return err::kSuccess;
    }
    PortDevice dev;
    if (p->kind == PortKind::Token) {
        const TokenSnapshot& s = h_.view().tokens[p->token].snapshot;
        // Requires the snapshot's deviceDescriptor to hold at least one full descriptor, since
        // exactly that many bytes are copied.
        std::memcpy(&dev.device, s.deviceDescriptor.data(), sizeof(UsbDeviceDescriptor));
        dev.configuration = s.configurationDescriptor;
    } else {
        dev = p->kind == PortKind::Keyboard ? keyboardDevice() : hubDevice();
    }
    out.info.deviceDescriptor = dev.device;
    // Byte 5 of a configuration descriptor is bConfigurationValue; configurations shorter than 6
    // bytes report 1. plainConfiguration gives 1 either way.
    out.info.currentConfigurationValue = dev.configuration.size() > 5 ? dev.configuration[5] : 1;
    // The Basic level reports speed as a flag, 1 for low speed and 0 otherwise; the other levels
    // use UsbSpeed, which gives Low for the keyboard and High for tokens and the hub.
    if (level == UsbConnectionInfoLevel::Basic) {
        out.info.speed = dev.lowSpeed ? 1 : 0;
    } else {
        out.info.speed = static_cast<std::uint8_t>(dev.lowSpeed ? UsbSpeed::Low : UsbSpeed::High);
    }
    out.info.deviceIsHub = dev.isHub ? 1 : 0;
    // USB addresses have 7 bits. For example, node 0x85 gives address 5.
    out.info.deviceAddress.set(static_cast<std::uint16_t>(p->node & 0x7F));
    out.pipes = pipesOf(dev.configuration);
    out.info.numberOfOpenPipes.set(static_cast<std::uint32_t>(out.pipes.size()));
    out.info.connectionStatus.set(static_cast<std::uint32_t>(UsbConnectionStatus::DeviceConnected));
    return err::kSuccess;
}

ErrorCode SimUsbHubs::descriptor(Handle hub, std::uint32_t portNo, UsbDescriptorType type, std::uint8_t index,
                                 std::uint16_t languageId, std::uint16_t maxLength,
                                 std::vector<std::uint8_t>& out) {
    out.clear();
    ErrorCode error = err::kSuccess;
    const PortRec* p = port(hub, portNo, error);
    if (p == nullptr) {
        return error;
    }
    if (p->kind == PortKind::Empty) {
        return err::kDeviceNotConnected;
    }
    std::vector<std::uint8_t> bytes;
    if (p->kind == PortKind::Token) {
        // Copies: a string request may re-enumerate the token and rebuild the view.
        std::size_t token = p->token;
        TokenSnapshot s = h_.view().tokens[token].snapshot;
        // Device and configuration descriptors exist only at index 0. Every string request goes to
        // the token's link, with the language passed through.
        if (type == UsbDescriptorType::Device && index == 0) {
            bytes = s.deviceDescriptor;
        } else if (type == UsbDescriptorType::Configuration && index == 0) {
            bytes = s.configurationDescriptor;
        } else if (type == UsbDescriptorType::String) {
            auto r = h_.slots[token].link->stringDescriptor(index, languageId);
            if (r.status != vivev::sim::IoStatus::Ok) {
                // A missing device maps to not-connected, and any other failed status to a general
                // failure.
                return r.status == vivev::sim::IoStatus::NoDevice ? err::kDeviceNotConnected
                                                                  : err::kGenFailure;
            }
            bytes = std::move(r.bytes);
        } else {
            return err::kGenFailure;  // the device stalls the request
        }
    } else {
        PortDevice dev = p->kind == PortKind::Keyboard ? keyboardDevice() : hubDevice();
        if (type == UsbDescriptorType::Device && index == 0) {
            append(bytes, dev.device);
        } else if (type == UsbDescriptorType::Configuration && index == 0) {
            bytes = dev.configuration;
        } else if (type == UsbDescriptorType::String && index == 0) {
            bytes = {4, static_cast<std::uint8_t>(UsbDescriptorType::String), kLanguageEnglishUs & 0xFF,
                     kLanguageEnglishUs >> 8};
        } else {
            return err::kGenFailure;
        }
    }
    // Longer descriptors are cut to maxLength, like a short read. Asking for 8 bytes of an 18-byte
    // device descriptor returns its first 8 bytes.
    if (bytes.size() > maxLength) {
        bytes.resize(maxLength);
    }
    out = std::move(bytes);
    return err::kSuccess;
}

// Only hub ports have a name: the downstream hub's name, which openHub accepts after "\\.\".
ErrorCode SimUsbHubs::connectionName(Handle hub, std::uint32_t portNo, std::u16string& out) {
    ErrorCode error = err::kSuccess;
    const PortRec* p = port(hub, portNo, error);
    if (p == nullptr) {
        return error;
    }
    if (p->kind != PortKind::Hub) {
        return err::kInvalidParameter;
    }
    out = widen(h_.view().hubs[p->hub].name);
    return err::kSuccess;
}

// Returns the node's driver string as it stands, including an empty one. A port whose node is not
// in the view reads as not connected.
ErrorCode SimUsbHubs::driverKeyName(Handle hub, std::uint32_t portNo, std::u16string& out) {
    ErrorCode error = err::kSuccess;
    const PortRec* p = port(hub, portNo, error);
    if (p == nullptr) {
        return error;
    }
    if (p->kind == PortKind::Empty) {
        return err::kDeviceNotConnected;
    }
    const View& v = h_.view();
    auto it = v.nodes.find(p->node);
    if (it == v.nodes.end()) {
        return err::kDeviceNotConnected;
    }
    out = widen(it->second.driver);
    return err::kSuccess;
}

// ---- device nodes ----

ConfigRet SimDeviceNodes::connectMachine(std::string_view machineName) {
    // An empty name or "\\" plus the computer name, compared without regard to case, means this
    // machine. With the default config, "\\vivev-sim" connects.
    if (machineName.empty() || equalsNoCase(machineName, "\\\\" + h_.system.computerName())) {
        return cr::kSuccess;
    }
    return cr::kMachineUnavailable;
}

// Linear search without regard to case; out stays 0 when no node matches.
ConfigRet SimDeviceNodes::locate(std::string_view instanceId, DevNode& out) {
    out = 0;
    for (const auto& [n, node] : h_.view().nodes) {
        if (equalsNoCase(node.id, instanceId)) {
            out = n;
            return cr::kSuccess;
        }
    }
    return cr::kNoSuchDevNode;
}

namespace {

// Points into the current view, so the pointer lasts only until the next rebuild.
const NodeRec* nodeOf(SimHost::Impl& h, DevNode n) {
    const auto& nodes = h.view().nodes;
    auto it = nodes.find(n);
    return it == nodes.end() ? nullptr : &it->second;
}

}  // namespace

ConfigRet SimDeviceNodes::parent(DevNode node, DevNode& out) {
    out = 0;
    const NodeRec* rec = nodeOf(h_, node);
    if (rec == nullptr) {
        return cr::kInvalidDevNode;
    }
    if (rec->parent == 0) {
        return cr::kNoSuchDevNode;
    }
    out = rec->parent;
    return cr::kSuccess;
}

ConfigRet SimDeviceNodes::firstChild(DevNode node, DevNode& out) {
    out = 0;
    const NodeRec* rec = nodeOf(h_, node);
    if (rec == nullptr) {
        return cr::kInvalidDevNode;
    }
    if (rec->children.empty()) {
        return cr::kNoSuchDevNode;
    }
    out = rec->children.front();
    return cr::kSuccess;
}

// Finds node among its parent's children. A root, a node missing from the list, or the last child
// gives no-such-node.
ConfigRet SimDeviceNodes::nextSibling(DevNode node, DevNode& out) {
    out = 0;
    const NodeRec* rec = nodeOf(h_, node);
    if (rec == nullptr) {
        return cr::kInvalidDevNode;
    }
    const NodeRec* parentRec = nodeOf(h_, rec->parent);
    if (parentRec == nullptr) {
        return cr::kNoSuchDevNode;
    }
    auto it = std::find(parentRec->children.begin(), parentRec->children.end(), node);
    if (it == parentRec->children.end() || ++it == parentRec->children.end()) {
        return cr::kNoSuchDevNode;
    }
    out = *it;
    return cr::kSuccess;
}

ConfigRet SimDeviceNodes::instanceId(DevNode node, std::string& out) {
    const NodeRec* rec = nodeOf(h_, node);
    if (rec == nullptr) {
        return cr::kInvalidDevNode;
    }
    out = rec->id;
    return cr::kSuccess;
}

// Any property other than Service or Class reads the driver string.
ConfigRet SimDeviceNodes::property(DevNode node, DevNodeProperty property, std::string& out) {
    const NodeRec* rec = nodeOf(h_, node);
    if (rec == nullptr) {
        return cr::kInvalidDevNode;
    }
    const std::string& value = property == DevNodeProperty::Service ? rec->service
                               : property == DevNodeProperty::Class ? rec->cls
                                                                    : rec->driver;
    if (value.empty()) {
        return cr::kNoSuchValue;
    }
    out = value;
    return cr::kSuccess;
}

// The CdRom class lists optical storages; any other class lists every storage that is not optical,
// the system disk included.
std::vector<DeviceInterface> SimDeviceNodes::presentInterfaces(DeviceInterfaceClass cls) {
    std::vector<DeviceInterface> out;
    for (const auto& rec : h_.view().storages) {
        if (rec.cdrom == (cls == DeviceInterfaceClass::CdRom)) {
            out.push_back({rec.interfacePath, rec.node});
        }
    }
    return out;
}

// The enumerator is the part of the id before the first backslash, or the whole id if it has none.
// For example, "USB\VID_…" matches "usb".
std::vector<DevNode> SimDeviceNodes::presentDevices(std::string_view enumerator) {
    std::vector<DevNode> out;
    for (const auto& [n, node] : h_.view().nodes) {
        std::string_view id = node.id;
        if (equalsNoCase(id.substr(0, id.find('\\')), enumerator)) {
            out.push_back(n);
        }
    }
    return out;
}

}  // namespace vivev::platform::sim
