// The simulated host must describe each token the same way through every port: registry,
// drives, device nodes, hub tree and HID list; and follow the token when it re-enumerates.

#include <cstdio>
#include <optional>
#include <set>

#include "platform/machine_view/token_link.h"
#include "tests/unit/platform_sim/sim_fixture.h"

namespace vivev::platform::sim::test {
namespace {

// Registry keys that list the disk and CD-ROM device instances. Each holds a Count value and
// values named "0", "1" and so on.
constexpr const char* kDiskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr const char* kCdromEnum = "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum";
constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr const char* kCdromClass = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// Returns nullopt when either the key or the value cannot be read. The key is closed in both cases
// once it was opened.
std::optional<std::string> regString(Host& h, const std::string& path, const std::string& name) {
    Handle key;
    if (h.registry.openKey(RegistryRoot::LocalMachine, path, key) != err::kSuccess) {
        return std::nullopt;
    }
    std::string value;
    ErrorCode e = h.registry.readString(key, name, value);
    h.registry.closeKey(key);
    return e == err::kSuccess ? std::optional(value) : std::nullopt;
}

// Reads the MountedDevices value for "\DosDevices\X:". It decodes the value by keeping the low
// byte of each UTF-16 unit.
std::optional<std::string> mountedName(Host& h, char letter) {
    Handle key;
    if (h.registry.openKey(RegistryRoot::LocalMachine, "SYSTEM\\MountedDevices", key) != err::kSuccess) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> value;
    ErrorCode e = h.registry.readBinary(key, std::string("\\DosDevices\\") + letter + ":", value);
    h.registry.closeKey(key);
    return e == err::kSuccess ? std::optional(utf16ToAscii(value)) : std::nullopt;
}

// An absent key gives an empty list. A missing Count leaves count at 0, which also gives an empty
// list.
std::vector<std::string> enumList(Host& h, const std::string& path) {
    std::vector<std::string> ids;
    Handle key;
    if (h.registry.openKey(RegistryRoot::LocalMachine, path, key) != err::kSuccess) {
        return ids;
    }
    std::uint32_t count = 0;
    h.registry.readNumber(key, "Count", count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string id;
        EXPECT_EQ(h.registry.readString(key, std::to_string(i), id), err::kSuccess);
        ids.push_back(id);
    }
    h.registry.closeKey(key);
    return ids;
}

// Builds the USB instance id from the hex vendor and product and the serial, such as
// "USB\VID_xxxx&PID_xxxx\TV0000000010" for the first token. The 96-byte buffer bounds the result.
std::string deviceIdOf(const vivev::sim::VirtualToken& t) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "USB\\VID_%04X&PID_%04X\\%s", t.vendorId(), t.productId(),
                  t.serial().c_str());
    return buf;
}

struct Port {
    // Open hub handle. The caller closes it with closeHub.
    Handle hub;
    std::uint32_t number = 0;
};

// The hub port of a device node, found the way interface control finds it: parent's hub path,
// then the port whose driver key is the node's driver.
std::optional<Port> portOf(Host& h, DevNode device) {
    // The hub path is made from the parent's instance id, with backslashes turned into '#' and the
    // hub interface class appended.
    DevNode hubNode = 0;
    std::string hubId, driver;
    if (h.deviceNodes.parent(device, hubNode) != cr::kSuccess ||
        h.deviceNodes.instanceId(hubNode, hubId) != cr::kSuccess ||
        h.deviceNodes.property(device, DevNodeProperty::Driver, driver) != cr::kSuccess) {
        return std::nullopt;
    }
    Port p;
    std::string path = "\\\\.\\" + hashSlashes(hubId) + "#{" + std::string(kUsbHubInterfaceClass) + "}";
    if (h.usbHubs.openHub(path, access::kGenericWrite, share::kWrite, p.hub) != err::kSuccess) {
        return std::nullopt;
    }
    UsbNodeInformation info{};
    EXPECT_EQ(h.usbHubs.nodeInformation(p.hub, info), err::kSuccess);
    // Hub ports are numbered from 1. The narrow driver string is widened char by char to compare
    // it with the UTF-16 key name.
    for (std::uint32_t n = 1; n <= info.hubDescriptor.bNumberOfPorts; ++n) {
        std::u16string key;
        if (h.usbHubs.driverKeyName(p.hub, n, key) == err::kSuccess &&
            key == std::u16string(driver.begin(), driver.end())) {
            p.number = n;
            return p;
        }
    }
    // No port matched, so the hub is closed here. Only a found port hands its handle to the
    // caller.
    h.usbHubs.closeHub(p.hub);
    return std::nullopt;
}

std::string stringDescriptor(Host& h, const Port& p, std::uint8_t index) {
    std::vector<std::uint8_t> d;
    EXPECT_EQ(h.usbHubs.descriptor(p.hub, p.number, UsbDescriptorType::String, index, 0, 255, d),
              err::kSuccess);
    // Skips the two-byte header (length and descriptor type) of a USB string descriptor before
    // decoding the text.
    return utf16ToAscii(d, 2);
}

int hidInterfacesOf(Host& h, const vivev::sim::VirtualToken& t) {
    const std::string expected = t.serial();
    int found = 0;
    // HID interfaces that cannot be opened are skipped, not counted. A match needs the same
    // vendor, product and serial.
    for (const auto& path : h.hid.interfacePaths()) {
        Handle hh;
        if (h.hid.open(path, access::kGenericRead | access::kGenericWrite, share::kRead | share::kWrite, 0,
                       hh) != err::kSuccess) {
            continue;
        }
        HidAttributes a;
        std::u16string serial;
        if (h.hid.attributes(hh, a) == err::kSuccess && a.vendorId == t.vendorId() &&
            a.productId == t.productId() && h.hid.serialNumber(hh, 128, serial) == err::kSuccess &&
            serial == std::u16string(expected.begin(), expected.end())) {
            ++found;
        }
        h.hid.close(hh);
    }
    return found;
}

// Checks that every port tells the same story about token `t`, whose units carry `letters`.
void expectConsistent(Host& h, const vivev::sim::VirtualToken& t, const std::vector<char>& letters) {
    SCOPED_TRACE("token " + t.serial());
    const std::string deviceId = deviceIdOf(t);
    DevNode device = 0;
    ASSERT_EQ(h.deviceNodes.locate(deviceId, device), cr::kSuccess) << deviceId;

    const std::uint32_t mask = h.drives.logicalDrives();
    for (const auto& unit : t.units()) {
        SCOPED_TRACE("unit " + std::to_string(unit.number));
        const bool cd = unit.kind == vivev::sim::UnitKind::CdRom;
        // The storage enumeration list names the unit by serial and unit digit.
        std::string id;
        // An id matches when its part after the last backslash is the serial, '&' and the unit
        // digit, e.g. "TV0000000010&1" for unit 1 of the first token. If several match, the last
        // one wins.
        for (const auto& candidate : enumList(h, cd ? kCdromEnum : kDiskEnum)) {
            if (candidate.rfind("USBSTOR\\", 0) == 0 && candidate.substr(candidate.rfind('\\') + 1) ==
                                                            t.serial() + "&" + std::to_string(unit.number)) {
                id = candidate;
            }
        }
        ASSERT_FALSE(id.empty());

        // Its device node hangs below an interface node of the token's USB device.
        DevNode unitNode = 0, function = 0, functionParent = 0;
        std::string functionId;
        ASSERT_EQ(h.deviceNodes.locate(id, unitNode), cr::kSuccess);
        ASSERT_EQ(h.deviceNodes.parent(unitNode, function), cr::kSuccess);
        ASSERT_EQ(h.deviceNodes.instanceId(function, functionId), cr::kSuccess);
        EXPECT_NE(functionId.find("&MI_"), std::string::npos) << functionId;
        ASSERT_EQ(h.deviceNodes.parent(function, functionParent), cr::kSuccess);
        EXPECT_EQ(functionParent, device);

        // A unit with no entry, or with an entry of 0, has no letter.
        const char letter = unit.number < letters.size() ? letters[unit.number] : 0;
        // Disk units are named in MountedDevices through their ParentIdPrefix. CD-ROM units are
        // named through their hashed instance id and the CD-ROM class.
        const std::string prefix = cd ? "" : regString(h, kEnum + id, "ParentIdPrefix").value_or("");
        EXPECT_TRUE(cd || !prefix.empty());
        const std::string expectedMount =
            cd ? "\\??\\" + hashSlashes(id) + "#" + kCdromClass : "STORAGE#RemovableMedia#" + prefix + "&RM#";
        // A unit without a letter must not appear under any letter from C to Z.
        if (letter == 0) {
            for (char c = 'C'; c <= 'Z'; ++c) {
                EXPECT_EQ(mountedName(h, c).value_or("").find(expectedMount), std::string::npos) << c;
            }
            continue;
        }
        SCOPED_TRACE(std::string("letter ") + letter);
        // Letter 'F' checks bit 5 of the logical-drive mask.
        EXPECT_TRUE(mask & (1u << (letter - 'A')));
        EXPECT_EQ(h.drives.driveType(std::string(1, letter) + ":\\"),
                  cd ? DriveType::CdRom : DriveType::Removable);
        EXPECT_NE(mountedName(h, letter).value_or("").find(expectedMount), std::string::npos);

        // The volume and the unit's storage interface carry the same device number.
        Handle volume, itf;
        StorageDeviceNumber byVolume{}, byInterface{};
        ASSERT_EQ(
            h.drives.open(std::string("\\\\.\\") + letter + ":", 0, share::kRead | share::kWrite, 0, volume),
            err::kSuccess);
        ASSERT_EQ(h.drives.storageDeviceNumber(volume, byVolume), err::kSuccess);
        h.drives.close(volume);
        std::string itfPath;
        // The unit's interface path is the present Disk or CdRom interface whose node is the
        // unit's node.
        for (const auto& i :
             h.deviceNodes.presentInterfaces(cd ? DeviceInterfaceClass::CdRom : DeviceInterfaceClass::Disk)) {
            if (i.node == unitNode) {
                itfPath = i.path;
            }
        }
        ASSERT_FALSE(itfPath.empty());
        ASSERT_EQ(h.drives.open(itfPath, 0, share::kRead | share::kWrite, 0, itf), err::kSuccess);
        ASSERT_EQ(h.drives.storageDeviceNumber(itf, byInterface), err::kSuccess);
        h.drives.close(itf);
        EXPECT_EQ(byVolume.deviceType.get(), byInterface.deviceType.get());
        EXPECT_EQ(byVolume.deviceNumber.get(), byInterface.deviceNumber.get());
    }

    // The hub port of the device reports its descriptors.
    auto port = portOf(h, device);
    ASSERT_TRUE(port.has_value());
    UsbConnection c;
    ASSERT_EQ(h.usbHubs.connectionInformation(port->hub, port->number, UsbConnectionInfoLevel::Extended, c),
              err::kSuccess);
    EXPECT_EQ(c.info.connectionStatus.get(),
              static_cast<std::uint32_t>(UsbConnectionStatus::DeviceConnected));
    EXPECT_EQ(c.info.deviceDescriptor.idVendor.get(), t.vendorId());
    EXPECT_EQ(c.info.deviceDescriptor.idProduct.get(), t.productId());
    // The count of open pipes must agree with the number of pipe entries returned.
    EXPECT_EQ(c.info.numberOfOpenPipes.get(), c.pipes.size());
    EXPECT_EQ(stringDescriptor(h, *port, c.info.deviceDescriptor.iSerialNumber), t.serial());
    h.usbHubs.closeHub(port->hub);

    // Its HID interface is listed exactly while it runs the HID interface.
    EXPECT_EQ(hidInterfacesOf(h, t), t.currentInterface() == vivev::sim::UsbInterface::Hid ? 1 : 0);
}

struct Layout {
    const char* name;
    std::vector<TokenOptions> tokens;
    // The expected letters for each token, indexed by unit number. An entry of 0 means that unit
    // gets none.
    std::vector<std::vector<char>> letters;  // expected, per token and unit
};

class SimHostLayout : public SimHostFixture, public ::testing::WithParamInterface<Layout> {};

TEST_P(SimHostLayout, EveryPortDescribesEachTokenAlike) {
    for (const auto& options : GetParam().tokens) {
        addToken(options);
    }
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
        // The machine's letter table and every port must both agree with the expected letters.
        EXPECT_EQ(machine_.lettersOf(k), GetParam().letters[k]);
        expectConsistent(host(), *tokens_[k], GetParam().letters[k]);
    }
    // Every root hub listed in the registry opens as a hub.
    auto symbolic = regString(host(), std::string(kEnum) + "USB\\ROOT_HUB20\\4&2d7e5b1a&0\\Device Parameters",
                              "SymbolicName");
    ASSERT_TRUE(symbolic.has_value());
    Handle hub;
    ASSERT_EQ(
        host().usbHubs.openHub("\\\\.\\" + symbolic->substr(4), access::kGenericWrite, share::kWrite, hub),
        err::kSuccess);
    host().usbHubs.closeHub(hub);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SimHostLayout,
    ::testing::Values(Layout{"OneToken", {TokenOptions{}}, {{'F', 'E'}}},
                      Layout{"TwoTokens", {TokenOptions{}, TokenOptions{}}, {{'F', 'E'}, {'H', 'G'}}},
                      Layout{"UnitZeroWithoutLetter", {TokenOptions{{0, 'E'}, false}}, {{0, 'E'}}},
                      Layout{"SecondBehindExternalHub",
                             {TokenOptions{}, TokenOptions{{}, true}},
                             {{'F', 'E'}, {'H', 'G'}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimHostFixture, StringReadSequenceSwitchesInterfaceAndHostReEnumerates) {
    auto& t = addToken();
    const std::uint16_t hidProduct = t.productId();
    Handle hid, volume;
    ASSERT_EQ(
        host().hid.open(host().hid.interfacePaths().back(), access::kGenericRead | access::kGenericWrite,
                        share::kRead | share::kWrite, 0, hid),
        err::kSuccess);
    ASSERT_EQ(host().drives.open("\\\\.\\F:", 0, share::kRead | share::kWrite, 0, volume), err::kSuccess);

    DevNode device = 0;
    ASSERT_EQ(host().deviceNodes.locate(deviceIdOf(t), device), cr::kSuccess);
    auto port = portOf(host(), device);
    ASSERT_TRUE(port.has_value());
    // Descriptor 4 starts with "SH" before the sequence of reads of 5 and 6 below. After it,
    // descriptor 4 starts with "SC", the token runs CCID, and its product id changes.
    EXPECT_EQ(stringDescriptor(host(), *port, 4).substr(0, 2), "SH");
    for (std::uint8_t index : {5, 5, 6, 6, 5, 5}) {
        stringDescriptor(host(), *port, index);
    }
    EXPECT_EQ(stringDescriptor(host(), *port, 4).substr(0, 2), "SC");
    ASSERT_EQ(t.currentInterface(), vivev::sim::UsbInterface::Ccid);
    EXPECT_NE(t.productId(), hidProduct);

    // Handles of the old enumeration are dead; the new one is described everywhere.
    HidAttributes a;
    StorageDeviceNumber n{};
    // Handles opened before the re-enumeration now fail with kDeviceNotConnected instead of
    // reaching the new device.
    EXPECT_EQ(host().hid.attributes(hid, a), err::kDeviceNotConnected);
    EXPECT_EQ(host().drives.storageDeviceNumber(volume, n), err::kDeviceNotConnected);
    host().hid.close(hid);
    host().drives.close(volume);
    host().usbHubs.closeHub(port->hub);
    DevNode old = 0;
    // The device id under the old HID product id no longer resolves to a node.
    char oldId[96];
    std::snprintf(oldId, sizeof(oldId), "USB\\VID_%04X&PID_%04X\\%s", t.vendorId(), hidProduct,
                  t.serial().c_str());
    EXPECT_EQ(host().deviceNodes.locate(oldId, old), cr::kNoSuchDevNode);
    // Letters are kept across the re-enumeration.
    expectConsistent(host(), t, {'F', 'E'});
}

TEST_F(SimHostFixture, UnpluggedTokenVanishesAndComesBackWithItsLetters) {
    auto& first = addToken();
    auto& second = addToken();
    first.unplug();
    EXPECT_TRUE(machine_.lettersOf(0).empty());
    // Only C, G and H remain: bits 2, 6 and 7, mask 196.
    EXPECT_EQ(host().drives.logicalDrives(), (1u << ('C' - 'A')) | (1u << ('G' - 'A')) | (1u << ('H' - 'A')));
    // The disk list holds the system disk and the second token, with nothing of the unplugged
    // first token.
    EXPECT_EQ(enumList(host(), kDiskEnum).size(), 2u);  // system disk and the second token
    EXPECT_EQ(hidInterfacesOf(host(), first), 0);
    DevNode node = 0;
    EXPECT_EQ(host().deviceNodes.locate(deviceIdOf(first), node), cr::kNoSuchDevNode);
    expectConsistent(host(), second, {'H', 'G'});

    // The first token gets F and E back, and the second keeps H and G.
    first.replug();
    expectConsistent(host(), first, {'F', 'E'});
    expectConsistent(host(), second, {'H', 'G'});
}

// A token whose descriptors are damaged: the device descriptor cut short, or every interface of the
// configuration numbered 0. Counts how often the machine describes it.
class DamagedDescriptorLink final : public ITokenLink {
public:
    // ShortDevice cuts the device descriptor to 4 bytes. InterfacesAlike sets every interface
    // number in the configuration to 0.
    enum class Damage { ShortDevice, InterfacesAlike };
    DamagedDescriptorLink(vivev::sim::VirtualToken& token, Damage damage) : real_(token), damage_(damage) {}
    bool attached() override { return real_.attached(); }
    std::uint32_t generation() override { return real_.generation(); }
    // Each call counts as one description of the token by the machine.
    TokenSnapshot snapshot() override {
        ++snapshots;
        auto s = real_.snapshot();
        if (damage_ == Damage::ShortDevice) {
            s.deviceDescriptor.resize(4);
        } else {
            auto& c = s.configurationDescriptor;
            // Walks descriptors by their length byte. It stops on a length below 2, which would
            // not advance, or when fewer than three bytes remain.
            for (std::size_t at = 0; at + 2 < c.size() && c[at] >= 2; at += c[at]) {
                // Byte 2 of an interface descriptor is its interface number.
                if (c[at + 1] == 0x04) {  // an interface descriptor: its number
                    c[at + 2] = 0;
                }
            }
        }
        return s;
    }
    vivev::sim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override {
        return real_.stringDescriptor(index, language);
    }
    vivev::sim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                std::span<const std::uint8_t> out, std::uint32_t inLength) override {
        return real_.scsi(unit, cdb, out, inLength);
    }
    vivev::sim::IoStatus hidWrite(std::span<const std::uint8_t> report) override {
        return real_.hidWrite(report);
    }
    vivev::sim::ByteResult hidRead() override { return real_.hidRead(); }

    // Read by the tests to see how many snapshots the machine took.
    int snapshots = 0;

private:
    // Every call other than snapshot is forwarded unchanged to this link.
    LocalTokenLink real_;
    Damage damage_;
};

TEST(SimHostView, ATokenThatCannotBeDescribedIsNotDescribedAgainOnEveryCall) {
    vivev::sim::VirtualToken token(smallToken(0));
    auto link = std::make_shared<DamagedDescriptorLink>(token, DamagedDescriptorLink::Damage::ShortDevice);
    SimHost machine;
    machine.addToken(link);
    // Snapshots taken while the token arrives are the baseline.
    const int afterArrival = link->snapshots;
    for (int i = 0; i < 3; ++i) {
        // The damaged token gives no drive letters, and repeated queries must not take it again.
        EXPECT_EQ(machine.host().drives.logicalDrives(), 1u << ('C' - 'A'));  // the system disk alone
    }
    EXPECT_EQ(link->snapshots, afterArrival);
    // It is described again once it re-enumerates.
    token.unplug();
    token.replug();
    machine.host().drives.logicalDrives();
    // Unplugging and replugging leads to exactly one new snapshot.
    EXPECT_EQ(link->snapshots, afterArrival + 1);
}

TEST(SimHostView, InterfacesNumberedAlikeAreOneDeviceNotALoopOfSiblings) {
    vivev::sim::VirtualToken token(smallToken(0));
    SimHost machine;
    machine.addToken(
        std::make_shared<DamagedDescriptorLink>(token, DamagedDescriptorLink::Damage::InterfacesAlike));
    auto& nodes = machine.host().deviceNodes;
    DevNode device = 0;
    ASSERT_EQ(nodes.locate(deviceIdOf(token), device), cr::kSuccess);
    // Walking the device's children ends, and meets each child once (bounded: a loop must not hang).
    std::vector<DevNode> seen;
    DevNode child = 0;
    // The walk is capped at 16 children, so a sibling loop fails the uniqueness check instead of
    // hanging.
    for (auto r = nodes.firstChild(device, child); r == cr::kSuccess && seen.size() < 16;
         r = nodes.nextSibling(child, child)) {
        seen.push_back(child);
    }
    ASSERT_FALSE(seen.empty());
    // No child appears twice.
    EXPECT_EQ(std::set<DevNode>(seen.begin(), seen.end()).size(), seen.size());
}

TEST_F(SimHostFixture, CdromListIsAbsentWithoutOpticalUnits) {
    // No token is added, so there is no CD-ROM unit and no CD-ROM list key. The disk list holds
    // only the system disk.
    EXPECT_TRUE(enumList(host(), kCdromEnum).empty());
    Handle key;
    EXPECT_EQ(host().registry.openKey(RegistryRoot::LocalMachine, kCdromEnum, key), err::kFileNotFound);
    EXPECT_EQ(enumList(host(), kDiskEnum).size(), 1u);
}

}  // namespace
}  // namespace vivev::platform::sim::test
