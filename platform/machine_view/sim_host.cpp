/*
 * Builds the simulated machine that the platform ports read: from each token link's snapshot,
 * buildView derives a device tree, hub ports, storage units with drive letters and HID interfaces,
 * and buildRegistry renders that view as enumeration, service and mounted-device registry keys.
 * The view is cached and keyed on each slot's presence and generation, and the registry is rebuilt
 * only after the view changes, so ports call view() or registryKeys() and get fresh data after any
 * plug or unplug. Node numbers and drive letters live outside the view and persist across
 * rebuilds, keeping a device's node and letters stable while it comes and goes. SimHost is the
 * public face: it adds tokens, exposes the ports, virtual clock and config, and keeps per-letter
 * volume states.
 */
#include "platform/machine_view/sim_host.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

// Interface class GUIDs, appended after '#' to the interface paths built below and to the
// MountedDevices link targets.
constexpr std::string_view kDiskClassGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr std::string_view kCdRomClassGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr std::string_view kRemovableMediaGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr std::string_view kHidInterfaceGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
// Setup classes of the driver keys.
constexpr std::string_view kUsbSetupClass = "{36fc9e60-c465-11cf-8056-444553540000}";
// Driver keys are named as one of these followed by a four-digit number from driverKey.
constexpr std::string_view kDiskSetupClass = "{4d36e967-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kCdRomSetupClass = "{4d36e965-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kHidSetupClass = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";
constexpr std::string_view kHdcSetupClass = "{4d36e96a-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view kReaderSetupClass = "{50dd5230-ba8a-11d1-bf5d-0000f805f530}";

// USB interface class codes as read from byte 5 of an interface descriptor.
constexpr std::uint8_t kClassMassStorage = 0x08;
constexpr std::uint8_t kClassHid = 0x03;
constexpr std::uint8_t kClassSmartCard = 0x0B;

// 32-bit FNV-1a over the bytes; it depends only on the text, so ids derived from it come out the
// same on every rebuild for the same device id.
std::uint32_t fnv1a(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

template <class... Args>
std::string format(const char* fmt, Args... args) {
    // Output beyond 511 characters is cut off, and a formatting error yields an empty string.
    char buf[512];
    int n = std::snprintf(buf, sizeof(buf), fmt, args...);
    return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buf) - 1));
}

// Turns an instance id into the form used inside interface paths and symbolic names, e.g.
// USB\ROOT_HUB\x becomes USB#ROOT_HUB#x.
std::string hashSlashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '#');
    return s;
}

// USBSTOR ids carry the storage names with blanks as underscores.
std::string storageName(std::string_view s, std::size_t width) {
    // Cut to width first, then trailing blanks dropped, then inner blanks replaced: "Ab Cd   " at
    // width 8 becomes "Ab Cd" and then "Ab_Cd".
    std::string r(s.substr(0, width));
    while (!r.empty() && r.back() == ' ') {
        r.pop_back();
    }
    std::replace(r.begin(), r.end(), ' ', '_');
    return r;
}

// Each char is taken as a code point below 256 and written as that byte followed by zero; no
// terminator is added.
std::vector<std::uint8_t> utf16Bytes(std::string_view s) {
    std::vector<std::uint8_t> out;
    for (char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// One interface of a configuration: its number and USB class, alternate settings left out.
struct InterfaceDesc {
    std::uint8_t number;
    std::uint8_t cls;
};

std::vector<InterfaceDesc> interfacesOf(const std::vector<std::uint8_t>& config) {
    std::vector<InterfaceDesc> out;
    std::size_t pos = 0;
    // Walks the descriptors by their length byte, stopping at a length under 2 or one running past
    // the end, so a malformed tail is ignored rather than read out of bounds. Only interface
    // descriptors of at least 9 bytes with alternate setting 0 (byte 3) are kept, with the number
    // from byte 2 and the class from byte 5.
    while (pos + 2 <= config.size()) {
        std::uint8_t len = config[pos];
        if (len < 2 || pos + len > config.size()) {
            break;
        }
        if (config[pos + 1] == static_cast<std::uint8_t>(UsbDescriptorType::Interface) && len >= 9 &&
            config[pos + 3] == 0) {
            out.push_back({config[pos + 2], config[pos + 5]});
        }
        pos += len;
    }
    return out;
}

// Classes without a service map to an empty name, which buildRegistry skips when writing the
// Service value.
const char* serviceOf(std::uint8_t cls) {
    switch (cls) {
        case kClassMassStorage:
            return "USBSTOR";
        case kClassHid:
            return "HidUsb";
        case kClassSmartCard:
            return "usbccid";
        default:
            return "";
    }
}

const char* classOf(std::uint8_t cls) {
    switch (cls) {
        case kClassHid:
            return "HIDClass";
        case kClassSmartCard:
            return "SmartCardReader";
        default:
            return "USB";
    }
}

std::string_view setupClassOf(std::uint8_t cls) {
    switch (cls) {
        case kClassHid:
            return kHidSetupClass;
        case kClassSmartCard:
            return kReaderSetupClass;
        default:
            return kUsbSetupClass;
    }
}

// The device class of the volume on a token's disk.
constexpr std::string_view kVolumeClass = "Volume";

// What the volume on a disk unit is named after: the disk's id.
std::string parentIdPrefixOf(const std::string& diskId) {
    // Named after a hash of the disk's instance id, so the same disk gets the same prefix each
    // time: a hash of 0x1a2b3c4d gives "7&1a2b3c4d&0".
    return format("7&%08x&0", fnv1a(diskId));
}
std::string mediaIdOf(const std::string& diskId) {
    // buildView names the volume node with this and buildRegistry names its Enum key with it, so
    // both agree.
    return "STORAGE\\RemovableMedia\\" + parentIdPrefixOf(diskId) + "&RM";
}

}  // namespace

// ---- helpers shared by the ports ----

std::string toLower(std::string_view s) {
    // ASCII letters only; other bytes pass through unchanged.
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return r;
}

// Each byte becomes one UTF-16 unit of the same value; no multibyte decoding is done.
std::u16string widen(std::string_view s) {
    std::u16string r;
    for (char c : s) {
        r.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(c)));
    }
    return r;
}

// ---- Impl ----

SimHost::Impl::Impl(MachineConfig cfg) : config(std::move(cfg)), system(config.system, clock) {
    // Host is built from references to these ports, so every port must exist before it is made.
    drives = std::make_unique<SimDrives>(*this);
    hid = std::make_unique<SimHid>(*this);
    usbHubs = std::make_unique<SimUsbHubs>(*this);
    deviceNodes = std::make_unique<SimDeviceNodes>(*this);
    registry = std::make_unique<SimRegistry>(*this);
    fileSystem = std::make_unique<SimFileSystem>(*this);
    places = std::make_unique<SimPlaces>(*this);
    host =
        std::make_unique<Host>(Host{system, *drives, *hid, *usbHubs, *deviceNodes, *registry, *fileSystem});
    host->drivePlaces = places.get();
}

SimHost::Impl::~Impl() = default;

Handle SimHost::Impl::addHandle(HandleRec rec) {
    // Each call takes the next counter value, so values are not reused after removeHandle.
    Handle h{nextHandle++};
    handles.emplace(h.value, std::move(rec));
    return h;
}

bool SimHost::Impl::tokenCurrent(std::size_t token, std::uint32_t generation) {
    if (token >= slots.size()) {
        return false;
    }
    // A token counts as current only while its link reports it attached with the same generation
    // as recorded at open.
    const auto now = slots[token].link->presence();
    return now.attached && now.generation == generation;
}

DevNode SimHost::Impl::nodeNumber(const std::string& id) {
    // Node numbers are keyed by the lowercased id and kept across rebuilds, so a device that
    // leaves and returns keeps its number; numbering starts at 1 because 0 stands for no parent.
    auto key = toLower(id);
    auto it = nodeNumbers.find(key);
    if (it != nodeNumbers.end()) {
        return it->second;
    }
    DevNode n = static_cast<DevNode>(nodeNumbers.size() + 1);
    nodeNumbers.emplace(key, n);
    return n;
}

char SimHost::Impl::assignLetter(std::size_t token, std::uint8_t unit, bool cdrom) {
    auto key = std::make_tuple(token, unit, cdrom);
    // A remembered letter is returned first, so a unit keeps its letter across rebuilds and
    // replugs. Otherwise the first letter from max(firstTokenLetter, 'C') to 'Z' is taken that is
    // not the system, plain CD or network letter, a slot's fixed letter, or one already given out:
    // with system C, plain CD D, network Z, no fixed letters and firstTokenLetter C, the first
    // unit gets E. It returns 0 when all are taken.
    if (auto it = assignedLetters.find(key); it != assignedLetters.end()) {
        return it->second;
    }
    std::set<char> used{config.systemLetter, config.plainCdLetter, config.networkLetter};
    for (const auto& slot : slots) {
        used.insert(slot.options.letters.begin(), slot.options.letters.end());
    }
    for (const auto& [k, letter] : assignedLetters) {
        used.insert(letter);
    }
    for (char c = std::max(config.firstTokenLetter, 'C'); c <= 'Z'; ++c) {
        if (!used.count(c)) {
            assignedLetters.emplace(key, c);
            return c;
        }
    }
    return 0;
}

const View& SimHost::Impl::view() {
    // The cache key is every slot's live presence; any difference in attachment or generation from
    // the last build forces a rebuild.
    std::vector<std::pair<bool, std::uint32_t>> key;
    for (const auto& slot : slots) {
        const auto now = slot.link->presence();
        key.emplace_back(now.attached, now.generation);
    }
    if (!viewValid_ || key != viewKey_) {
        view_ = buildView();
        // Describing a token may itself have changed it (it vanished meanwhile): key on what was seen.
        // Its presence, not whether its descriptor was usable: a token whose descriptor is too short
        // to describe stays plugged in, and would otherwise have the view rebuilt on every call.
        viewKey_.clear();
        for (const auto& t : view_.tokens) {
            viewKey_.emplace_back(t.snapshot.attached, t.generation);
        }
        viewValid_ = true;
        // The registry is derived from the view, so a new view makes it stale.
        registryValid_ = false;
    }
    return view_;
}

const Registry& SimHost::Impl::registryKeys() {
    // view() runs first so a stale view is rebuilt and clears registryValid_ before it is checked.
    const View& v = view();
    if (!registryValid_) {
        registry_ = buildRegistry(v);
        registryValid_ = true;
    }
    return registry_;
}

View SimHost::Impl::buildView() {
    View v;

    // Adds a node under parent once per id; parent 0 makes a root with no parent link.
    auto addNode = [&](const std::string& id, DevNode parent, std::string_view service, std::string_view cls,
                       std::string driver) {
        DevNode n = nodeNumber(id);
        // One instance id is one device: a second function claiming it (a configuration descriptor
        // that numbers two interfaces alike) is not enumerated, and never becomes its own sibling.
        if (v.nodes.count(n) != 0) {
            return n;
        }
        v.nodes[n] = NodeRec{id, parent, {}, std::string(service), std::string(cls), std::move(driver)};
        if (parent != 0) {
            v.nodes[parent].children.push_back(n);
        }
        return n;
    };
    unsigned usbDrivers = 0, diskDrivers = 0, cdDrivers = 0, hidDrivers = 0, readerDrivers = 0;
    // Each setup class has its own counter, starting at 0 on every rebuild: the first disk gets
    // the disk setup class followed by \0000, the next \0001, so driver keys follow enumeration
    // order.
    auto driverKey = [&](std::string_view setupClass) {
        unsigned* counter = &usbDrivers;
        if (setupClass == kDiskSetupClass) {
            counter = &diskDrivers;
        } else if (setupClass == kCdRomSetupClass) {
            counter = &cdDrivers;
        } else if (setupClass == kHidSetupClass) {
            counter = &hidDrivers;
        } else if (setupClass == kReaderSetupClass) {
            counter = &readerDrivers;
        }
        return format("%.*s\\%04u", static_cast<int>(setupClass.size()), setupClass.data(), (*counter)++);
    };

    // Token snapshots first: everything else follows from them.
    for (auto& slot : slots) {
        TokenView tv;
        tv.snapshot = slot.link->snapshot();
        tv.generation = tv.snapshot.generation;
        // A token is treated as attached only when its device descriptor is full length; a shorter
        // one leaves it out of the tree while its presence still shows it plugged in.
        tv.attached =
            tv.snapshot.attached && tv.snapshot.deviceDescriptor.size() >= sizeof(UsbDeviceDescriptor);
        if (tv.attached) {
            UsbDeviceDescriptor d{};
            std::copy_n(tv.snapshot.deviceDescriptor.begin(), sizeof(d), reinterpret_cast<std::uint8_t*>(&d));
            tv.vendorId = d.idVendor.get();
            tv.productId = d.idProduct.get();
            tv.bcdDevice = d.bcdDevice.get();
            // Vendor 0x1234, product 0xABCD and serial S1 give USB\VID_1234&PID_ABCD\S1.
            tv.deviceId =
                format("USB\\VID_%04X&PID_%04X\\%s", tv.vendorId, tv.productId, tv.snapshot.serial.c_str());
        }
        v.tokens.push_back(std::move(tv));
    }
    // Default letters: per token in order, CD-ROM units before disks.
    for (std::size_t k = 0; k < slots.size(); ++k) {
        // Done before any storage record, so the storage loop below reuses these remembered
        // letters instead of handing them out in its own order; tokens with fixed letters take
        // none.
        if (!v.tokens[k].attached || !slots[k].options.letters.empty()) {
            continue;
        }
        for (bool cd : {true, false}) {
            for (const auto& u : v.tokens[k].snapshot.units) {
                if ((u.kind == vivev::sim::UnitKind::CdRom) == cd) {
                    assignLetter(k, u.number, cd);
                }
            }
        }
    }

    // The root is the only node with parent 0, which buildRegistry uses to skip it.
    DevNode root = addNode("HTREE\\ROOT\\0", 0, "", "", "");
    DevNode sata = addNode("PCI\\VEN_8086&DEV_2922&SUBSYS_00000000&REV_02\\3&11583659&0&FA", root, "msahci",
                           "hdc", driverKey(kHdcSetupClass));
    DevNode usbController = addNode("PCI\\VEN_8086&DEV_293C&SUBSYS_00000000&REV_02\\3&11583659&0&D7", root,
                                    "usbehci", "USB", driverKey(kUsbSetupClass));
    std::string rootHubId = config.rootHub == RootHubKind::Usb20 ? "USB\\ROOT_HUB20\\4&2d7e5b1a&0"
                                                                 : "USB\\ROOT_HUB\\4&2d7e5b1a&0";
    auto hubName = [](const std::string& id) {
        return hashSlashes(id) + "#{" + std::string(kUsbHubInterfaceClass) + "}";
    };
    {
        HubRec rootHub;
        rootHub.instanceId = rootHubId;
        rootHub.name = hubName(rootHubId);
        rootHub.node = addNode(rootHubId, usbController, "usbhub", "USB", driverKey(kUsbSetupClass));
        v.hubs.push_back(std::move(rootHub));
    }

    std::uint32_t diskNumber = 0, cdNumber = 0;
    {
        StorageRec sys;
        sys.kind = StorageKind::SystemDisk;
        sys.letter = config.systemLetter;
        sys.sectors = config.systemSpace.totalBytes / 512;
        sys.deviceNumber = diskNumber++;
        std::string id = "SCSI\\Disk&Ven_ATA&Prod_SIM_SYSTEM_DISK\\4&1f2e3d4c&0&000000";
        sys.node = addNode(id, sata, "disk", "DiskDrive", driverKey(kDiskSetupClass));
        sys.interfacePath = "\\\\?\\" + toLower(hashSlashes(id)) + "#" + std::string(kDiskClassGuid);
        v.storages.push_back(sys);
    }
    if (config.plainCdLetter != 0) {
        StorageRec cd;
        cd.kind = StorageKind::PlainCd;
        cd.letter = config.plainCdLetter;
        cd.cdrom = true;
        cd.blockSize = 2048;
        cd.deviceNumber = cdNumber++;
        std::string id = "IDE\\CdRomSIM_DVD-RW_____________________1.00____\\5&2a3b4c5d&0&1.0.0";
        cd.node = addNode(id, sata, "cdrom", "CDROM", driverKey(kCdRomSetupClass));
        cd.interfacePath = "\\\\?\\" + toLower(hashSlashes(id)) + "#" + std::string(kCdRomClassGuid);
        v.storages.push_back(cd);
    }

    // Root-hub ports: the keyboard, the tokens, the external hub last.
    bool externalHub =
        std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s.options.behindExternalHub; });
    std::size_t rootTokens = 0, hubTokens = 0;
    for (const auto& s : slots) {
        (s.options.behindExternalHub ? hubTokens : rootTokens)++;
    }
    // The root hub has the configured number of ports, grown when needed to fit the keyboard,
    // every root token and the external hub: 2 configured ports with a keyboard, two root tokens
    // and the hub give 4.
    std::size_t rootPorts = std::max<std::size_t>(
        config.rootHubPorts, (config.keyboard ? 1 : 0) + rootTokens + (externalHub ? 1 : 0));
    v.hubs[0].ports.resize(rootPorts);
    std::size_t nextRootPort = 0;
    if (config.keyboard) {
        PortRec& p = v.hubs[0].ports[nextRootPort++];
        p.kind = PortKind::Keyboard;
        p.node = addNode("USB\\VID_046D&PID_C31C\\5&1b2c3d4e&0&1", v.hubs[0].node, "HidUsb", "HIDClass",
                         driverKey(kHidSetupClass));
        std::string hidId = "HID\\VID_046D&PID_C31C\\6&2c3d4e5f&0&0000";
        DevNode hidNode = addNode(hidId, p.node, "kbdhid", "Keyboard", driverKey(kHidSetupClass));
        v.hids.push_back(
            HidRec{"\\\\?\\" + toLower(hashSlashes(hidId)) + "#" + std::string(kHidInterfaceGuid), true, 0,
                   hidNode});
    }
    if (externalHub) {
        // The external hub takes the last root port, and its instance id ends in that port's
        // number counted from 1.
        std::size_t port = rootPorts - 1;
        PortRec& p = v.hubs[0].ports[port];
        std::string id = format("USB\\VID_05E3&PID_0608\\5&1b2c3d4e&0&%zu", port + 1);
        p.kind = PortKind::Hub;
        // The index the hub is about to get in v.hubs.
        p.hub = v.hubs.size();
        p.node = addNode(id, v.hubs[0].node, "usbhub", "USB", driverKey(kUsbSetupClass));
        HubRec hub;
        hub.instanceId = id;
        hub.name = hubName(id);
        hub.node = p.node;
        // At least 4 ports, more if more tokens sit behind it.
        hub.ports.resize(std::max<std::size_t>(4, hubTokens));
        v.hubs.push_back(std::move(hub));
    }

    std::size_t rootIndex = 0, hubIndex = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        bool behindHub = slots[k].options.behindExternalHub;
        std::size_t hubNo = behindHub ? 1 : 0;
        // Port indexes advance for detached tokens too, so every slot keeps its own port whether
        // plugged in or not.
        std::size_t portIndex = behindHub ? hubIndex++ : nextRootPort + rootIndex++;
        const TokenView& tv = v.tokens[k];
        if (!tv.attached) {
            continue;
        }
        const TokenSnapshot& s = tv.snapshot;
        auto interfaces = interfacesOf(s.configurationDescriptor);
        // With several interfaces the device gets the composite service and each interface becomes
        // a child function node with an MI_ id; with one, the device node is the function itself
        // and takes that interface's service and class.
        bool composite = interfaces.size() > 1;
        // No interfaces gives class 0: no service and the USB class.
        std::uint8_t firstClass = interfaces.empty() ? 0 : interfaces.front().cls;
        DevNode device =
            addNode(tv.deviceId, v.hubs[hubNo].node, composite ? "usbccgp" : serviceOf(firstClass),
                    composite ? "USB" : classOf(firstClass),
                    driverKey(composite ? kUsbSetupClass : setupClassOf(firstClass)));
        PortRec& port = v.hubs[hubNo].ports[portIndex];
        port.kind = PortKind::Token;
        port.token = k;
        port.node = device;
        // Hashing the device id keeps the child instance ids stable for the same device.
        std::uint32_t uniq = fnv1a(tv.deviceId);

        for (const auto& itf : interfaces) {
            DevNode function = device;
            if (composite) {
                function =
                    addNode(format("USB\\VID_%04X&PID_%04X&MI_%02X\\7&%08x&0&%04X", tv.vendorId, tv.productId,
                                   itf.number, uniq, itf.number),
                            device, serviceOf(itf.cls), classOf(itf.cls), driverKey(setupClassOf(itf.cls)));
            }
            if (itf.cls == kClassMassStorage) {
                std::string ven = storageName(s.vendorText, 8);
                std::string prod = storageName(s.productText, 16);
                for (const auto& u : s.units) {
                    bool cd = u.kind == vivev::sim::UnitKind::CdRom;
                    std::string id =
                        format("USBSTOR\\%s&Ven_%s&Prod_%s&Rev_1.00\\%s&%u", cd ? "CdRom" : "Disk",
                               ven.c_str(), prod.c_str(), s.serial.c_str(), unsigned{u.number});
                    StorageRec rec;
                    rec.kind = StorageKind::TokenUnit;
                    rec.cdrom = cd;
                    rec.token = k;
                    rec.unit = u.number;
                    // A unit reporting block size 0 is given 512.
                    rec.blockSize = u.blockSize == 0 ? 512 : u.blockSize;
                    rec.sectors = u.sectors;
                    // Device numbers continue after the system disk and the plain CD, which were
                    // counted first.
                    rec.deviceNumber = cd ? cdNumber++ : diskNumber++;
                    const auto& fixed = slots[k].options.letters;
                    // Fixed letters are indexed by unit number; a unit beyond the list gets 0,
                    // meaning no letter, which buildRegistry leaves out of MountedDevices.
                    rec.letter = fixed.empty() ? assignLetter(k, u.number, cd)
                                               : (u.number < fixed.size() ? fixed[u.number] : 0);
                    rec.node = addNode(id, function, cd ? "cdrom" : "disk", cd ? "CDROM" : "DiskDrive",
                                       driverKey(cd ? kCdRomSetupClass : kDiskSetupClass));
                    rec.interfacePath = "\\\\?\\" + toLower(hashSlashes(id)) + "#" +
                                        std::string(cd ? kCdRomClassGuid : kDiskClassGuid);
                    v.storages.push_back(rec);
                }
            } else if (itf.cls == kClassHid) {
                std::string hidId = composite ? format("HID\\VID_%04X&PID_%04X&MI_%02X\\8&%08x&0&0000",
                                                       tv.vendorId, tv.productId, itf.number, uniq)
                                              : format("HID\\VID_%04X&PID_%04X\\8&%08x&0&0000", tv.vendorId,
                                                       tv.productId, uniq);
                DevNode hidNode = addNode(hidId, function, "", "HIDClass", driverKey(kHidSetupClass));
                // The token index lets SimHid::open read the token's generation.
                v.hids.push_back(
                    HidRec{"\\\\?\\" + toLower(hashSlashes(hidId)) + "#" + std::string(kHidInterfaceGuid),
                           false, k, hidNode});
            }
        }
    }

    // The removable media in each disk unit of a token: a volume below the disk.
    for (const auto& rec : v.storages) {
        // Only token disk units get a volume child; the system disk and CD units have none.
        if (rec.kind == StorageKind::SystemDisk || rec.cdrom) {
            continue;
        }
        addNode(mediaIdOf(v.nodes[rec.node].id), rec.node, "", kVolumeClass, "");
    }
    return v;
}

Registry SimHost::Impl::buildRegistry(const View& v) const {
    Registry registry;
    // Keys are stored under lowercased full paths, making lookups case-insensitive, while subkey
    // names keep their given case.
    auto key = [&](const std::string& path) -> RegKey& {
        const std::string lower = toLower(path);
        // Most keys get several values: a key made before has its parents made too.
        if (auto it = registry.find(lower); it != registry.end()) {
            return it->second;
        }
        std::size_t start = 0;
        RegKey* parent = nullptr;
        // Creates every ancestor on the way down and records each newly made key's name in its
        // parent's subkeys once: for A\B the loop makes a, then a\b, and lists B under a.
        while (start <= path.size()) {
            std::size_t end = path.find('\\', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            auto [it, inserted] = registry.try_emplace(lower.substr(0, end));
            if (inserted && parent != nullptr) {
                parent->subkeys.push_back(path.substr(start, end - start));
            }
            parent = &it->second;
            start = end + 1;
        }
        return *parent;
    };
    auto setString = [&](const std::string& path, std::string name, std::string text) {
        RegValue val;
        val.type = RegValue::Type::String;
        val.name = std::move(name);
        val.text = std::move(text);
        key(path).values.push_back(std::move(val));
    };
    auto setNumber = [&](const std::string& path, std::string name, std::uint32_t n) {
        RegValue val;
        val.type = RegValue::Type::Number;
        val.name = std::move(name);
        val.number = n;
        key(path).values.push_back(std::move(val));
    };
    auto setBinary = [&](const std::string& path, std::string name, std::vector<std::uint8_t> bytes) {
        RegValue val;
        val.type = RegValue::Type::Binary;
        val.name = std::move(name);
        val.bytes = std::move(bytes);
        key(path).values.push_back(std::move(val));
    };
    const std::string enumRoot = "SYSTEM\\CurrentControlSet\\Enum\\";
    for (const auto& [n, node] : v.nodes) {
        // A volume's key comes with its disk's, below.
        if (node.parent == 0 || node.cls == kVolumeClass) {
            continue;
        }
        std::string path = enumRoot + node.id;
        key(path);
        if (!node.service.empty()) {
            setString(path, "Service", node.service);
        }
        if (!node.cls.empty()) {
            setString(path, "Class", node.cls);
        }
        if (!node.driver.empty()) {
            setString(path, "Driver", node.driver);
        }
    }
    for (const auto& hub : v.hubs) {
        setString(enumRoot + hub.instanceId + "\\Device Parameters", "SymbolicName", "\\??\\" + hub.name);
    }
    const std::string mounted = "SYSTEM\\MountedDevices";
    key(mounted);
    const std::string diskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
    const std::string cdEnum = "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum";
    std::uint32_t disks = 0, cds = 0;
    for (const auto& rec : v.storages) {
        const std::string& id = v.nodes.at(rec.node).id;
        const std::string& list = rec.cdrom ? cdEnum : diskEnum;
        std::uint32_t& count = rec.cdrom ? cds : disks;
        // Both lists number their entries from 0 in storage order, so the system disk is always
        // entry 0 of the disk list.
        setString(list, std::to_string(count++), id);
        // Built for every record but written only when the letter is not 0.
        std::string dos = format("\\DosDevices\\%c:", rec.letter);
        if (rec.kind == StorageKind::SystemDisk) {
            if (rec.letter != 0) {
                // An MBR disk's entry: disk signature and partition offset, not a device name.
                setBinary(mounted, dos,
                          {0x5A, 0x1E, 0x7E, 0x33, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
            }
            continue;
        }
        if (rec.cdrom) {
            if (rec.letter != 0) {
                setBinary(mounted, dos,
                          utf16Bytes("\\??\\" + hashSlashes(id) + "#" + std::string(kCdRomClassGuid)));
            }
            continue;
        }
        // The same prefix buildView used for this disk's volume node, so the ParentIdPrefix value,
        // the volume's Enum key and the mounted-device link all agree.
        std::string prefix = parentIdPrefixOf(id);
        setString(enumRoot + id, "ParentIdPrefix", prefix);
        key(enumRoot + mediaIdOf(id));
        if (rec.letter != 0) {
            setBinary(mounted, dos,
                      utf16Bytes("\\??\\STORAGE#RemovableMedia#" + prefix + "&RM#" +
                                 std::string(kRemovableMediaGuid)));
        }
    }
    // Disk counts are always written since the system disk is always present; CD counts only when
    // a CD exists.
    setNumber(diskEnum, "Count", disks);
    setNumber(diskEnum, "NextInstance", disks);
    if (cds > 0) {
        setNumber(cdEnum, "Count", cds);
        setNumber(cdEnum, "NextInstance", cds);
    }
    return registry;
}

// ---- SimHost ----

SimHost::SimHost(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

SimHost::~SimHost() = default;

std::size_t SimHost::addToken(std::shared_ptr<ITokenLink> link, TokenOptions options) {
    // The returned index is the slot number that token fields and lettersOf use.
    impl_->slots.push_back({std::move(link), std::move(options)});
    impl_->invalidate();
    // Letters are handed out on arrival, as the machine mounts the new units.
    impl_->view();
    return impl_->slots.size() - 1;
}

std::size_t SimHost::addToken(vivev::sim::VirtualToken& token, TokenOptions options) {
    VirtualClock& clock = impl_->clock;
    // Token delays advance the virtual clock instead of waiting; the callback keeps a reference to
    // this host's clock.
    token.setSleeper(
        [&clock](std::chrono::milliseconds d) { clock.advance(static_cast<std::uint32_t>(d.count())); });
    return addToken(std::make_shared<LocalTokenLink>(token), std::move(options));
}

std::size_t SimHost::tokenCount() const {
    return impl_->slots.size();
}

Host& SimHost::host() {
    return *impl_->host;
}

VirtualClock& SimHost::clock() {
    return impl_->clock;
}

SimSystem& SimHost::system() {
    return impl_->system;
}

MachineConfig& SimHost::config() {
    // The view key tracks only token presence, so config changes reach the view only through this
    // invalidation when the reference is taken.
    impl_->invalidate();
    return impl_->config;
}

std::vector<char> SimHost::lettersOf(std::size_t token) {
    // Letters are indexed by unit number, with 0 for units missing or without a letter.
    std::vector<char> letters;
    for (const auto& rec : impl_->view().storages) {
        if (rec.kind == StorageKind::TokenUnit && rec.token == token) {
            if (letters.size() <= rec.unit) {
                letters.resize(rec.unit + 1, 0);
            }
            letters[rec.unit] = rec.letter;
        }
    }
    return letters;
}

VolumeState& SimHost::volume(char letter) {
    // operator[] makes a default state for a letter seen for the first time.
    return impl_->volumes[letter];
}

void SimHost::holdVolume(char letter, std::optional<std::uint32_t> releaseAfterMs) {
    impl_->volumes[letter].heldByOther = true;
    if (releaseAfterMs) {
        // releaseVolume is scheduled on the virtual clock; without a time the hold lasts until
        // releaseVolume is called.
        impl_->clock.at(*releaseAfterMs, [this, letter] { releaseVolume(letter); });
    }
}

void SimHost::releaseVolume(char letter) {
    impl_->volumes[letter].heldByOther = false;
}

const std::vector<std::u16string>& SimHost::fileManagerLaunches() const {
    return impl_->launches;
}

}  // namespace vivev::platform::sim
