/*
 * Finds the tokens that are plugged in and their drive letters by one of two roads, picked in
 * discover from the privileged flag. The privileged road sends an INQUIRY to each logical drive
 * and reads its plain information block and info page. It then groups the drives into tokens by an
 * identity key built from the serial descriptor. The unprivileged road walks the USB hub tree from
 * the root-hub registry keys, keeps devices whose string descriptor 4 starts with "U3" or "SH",
 * and finds each one's HID interface; for a single token it maps USBSTOR ids to letters through
 * the storage enumeration lists and MountedDevices. Both roads build the same letter list form,
 * and the unprivileged road also writes the interface path and access mode into the shared api
 * state.
 */
#include "phi/discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <optional>

#include "phi/bytes.h"
#include "phi/commands.h"
#include "phi/reads.h"
#include "phi/transport.h"
#include "platform/host.h"
#include "platform/text.h"

namespace vivev::phi {
namespace {

using platform::ErrorCode;
using platform::Handle;
using platform::startsWithNoCase;
namespace err = platform::err;

// Unit slots per token on the privileged road; a drive whose plain block reports unit 4 or higher
// is skipped by scanDrives.
constexpr std::size_t kMaxUnitSlots = 4;

// INQUIRY answer marks of a token drive.
constexpr std::string_view kMarkPmap1234 = "PMAP1234";
constexpr std::string_view kMarkFfap1234 = "FFAP1234";
constexpr std::string_view kMarkPmap = "PMAP";
// Byte offsets in the INQUIRY answer: the eight-byte marks are compared at 36, the four-byte mark
// at 32, and the optional product name from 16 on.
constexpr std::size_t kInquiryMarkAt = 36;
constexpr std::size_t kInquiryShortMarkAt = 32;
constexpr std::size_t kInquiryProductAt = 16;

// Registry locations of the unprivileged road.
constexpr std::string_view kRootHub20Key = "SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB20";
constexpr std::string_view kRootHubKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB";
constexpr std::string_view kDiskEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr std::string_view kCdromEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum";
constexpr std::string_view kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::string_view kMountedDevicesKey = "SYSTEM\\MountedDevices";
constexpr std::string_view kRemovableMediaPrefix = "STORAGE#RemovableMedia#";
constexpr std::string_view kUsbStor = "USBSTOR";
constexpr std::size_t kObjectPrefixLength = 4;  // "\??\" in front of device names
// Byte limit of a symbolic name; walkRootHubs keeps at most half of it, 255 characters.
constexpr std::size_t kMaxSymbolicNameBytes = 510;
constexpr std::size_t kMaxHidSerialChars = 24;
// Buffer size passed to the HID serial-number read; only the first kMaxHidSerialChars low bytes of
// the result are compared.
constexpr std::size_t kHidSerialBufferBytes = 128;
constexpr std::size_t kMaxCandidateSerial = 32;
constexpr std::size_t kMaxSerialChars = 24;
constexpr std::uint16_t kStringDescriptorMax = 255;
constexpr std::uint16_t kConfigDescriptorMax = 4096;
// String descriptor indexes read from each device: the kind string and the serial string.
constexpr std::uint8_t kKindString = 4;
constexpr std::uint8_t kSerialString = 3;
// Positions in the kind string of two four-digit hex fields read by parseHex4.
constexpr std::size_t kEncodedVendorAt = 21;
constexpr std::size_t kEncodedProductAt = 25;
constexpr std::uint16_t kFullSpeedPacket = 64;
// USB allows five hubs between a root hub and a device; deeper nesting is a broken description.
constexpr int kMaxHubDepth = 7;
// A token has few functions; more non-HID children than this means the node is not a token.
constexpr int kMaxNonHidChildren = 12;

// Narrows UTF-16 text by keeping only the low byte of each unit, so non-Latin-1 characters become
// unrelated bytes.
std::string lowBytes(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// Characters of a USB string descriptor (length byte, type byte, UTF-16LE), low byte each, bounded
// by both the length byte and the bytes actually returned.
std::string stringDescriptorText(const std::vector<std::uint8_t>& d) {
    std::string out;
    if (d.size() < 2) {
        return out;
    }
    // Bounded by both, so a length byte larger than the buffer cannot read past it; for example
    // d[0]=8 with 8 bytes yields the characters at 2, 4 and 6.
    const std::size_t declared = std::min<std::size_t>(d[0], d.size());
    for (std::size_t at = 2; at + 1 < declared; at += 2) {
        out.push_back(static_cast<char>(d[at]));
    }
    return out;
}

// Four hex digits at `at`, in either case; returns 0 if any of the four is missing or not a hex
// digit, so "1a2F" gives 0x1A2F and "1a2" gives 0.
std::uint16_t parseHex4(std::string_view text, std::size_t at) {
    std::uint16_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        v = static_cast<std::uint16_t>(v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
    }
    return v;
}

// ---------------------------------------------------------------- privileged road

bool inquiryMark(const std::array<std::uint8_t, kInquiryLength>& a, std::size_t at, std::string_view mark) {
    // Callers pass an offset plus mark length that fits inside the INQUIRY answer; the mark is
    // compared byte for byte, case included.
    return std::equal(mark.begin(), mark.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
}

// One token found by the drive scan: its grouping key, a letter per unit slot (0 where no drive
// was seen), and the facts taken from its first drive.
struct ScannedToken {
    IdentityKey key{};
    std::array<char, kMaxUnitSlots> letters{};
    TokenFacts facts;
};

// ---------------------------------------------------------------- unprivileged road

class HubWalker {
public:
    // Holds references only; the host, filter and output vector must outlive the walker, and
    // candidates are appended to `out`.
    HubWalker(platform::Host& host, const VendorProductFilter& filter, std::vector<HidCandidate>& out)
        : host_(host), filter_(filter), out_(out) {}

    // Opens the hub by device name, visits ports 1 to bNumberOfPorts, and recurses through
    // visitPort into child hubs, passing depth + 1 each time.
    void walk(const std::string& hubName, int depth) {
        if (depth > kMaxHubDepth) {
            return;
        }
        auto& hubs = host_.usbHubs;
        Handle hub;
        // The hub name comes without the "\\.\" device prefix, so it is added here before opening.
        if (hubs.openHub("\\\\.\\" + hubName, platform::access::kGenericWrite, platform::share::kWrite,
                         hub) != err::kSuccess ||
            !hub.valid()) {
            return;
        }
        platform::UsbNodeInformation node{};
        if (hubs.nodeInformation(hub, node) == err::kSuccess) {
            const std::uint32_t ports = node.hubDescriptor.bNumberOfPorts;
            for (std::uint32_t port = 1; port <= ports; ++port) {
                visitPort(hub, port, depth);
            }
        }
        hubs.closeHub(hub);
    }

private:
    // Filters one port down to a candidate: connected non-hub device, a class code on the device
    // or an interface, an accepted vendor/product pair, and a kind string starting with "U3" or
    // "SH". A failed read at any of these steps drops the port.
    void visitPort(Handle hub, std::uint32_t port, int depth) {
        auto& hubs = host_.usbHubs;
        platform::UsbConnection conn;
        if (hubs.connectionInformation(hub, port, platform::UsbConnectionInfoLevel::Basic, conn) !=
            err::kSuccess) {
            return;
        }
        // A child hub is walked by its connection name and never becomes a candidate itself.
        if (conn.info.deviceIsHub != 0) {
            std::u16string name;
            if (hubs.connectionName(hub, port, name) == err::kSuccess && !name.empty()) {
                walk(lowBytes(name), depth + 1);
            }
            return;
        }
        if (conn.info.connectionStatus.get() !=
            static_cast<std::uint32_t>(platform::UsbConnectionStatus::DeviceConnected)) {
            return;
        }
        const auto& dd = conn.info.deviceDescriptor;
        std::vector<std::uint8_t> config;
        if (hubs.descriptor(hub, port, platform::UsbDescriptorType::Configuration, 0, 0, kConfigDescriptorMax,
                            config) != err::kSuccess) {
            return;
        }
        // Device class 0 defers the class to the interfaces; the device is kept only when one
        // interface declares a nonzero class.
        if (dd.bDeviceClass == 0 && !anyInterfaceClass(config)) {
            return;
        }
        const std::uint16_t vid = dd.idVendor.get();
        const std::uint16_t pid = dd.idProduct.get();
        if (!accepted(vid, pid)) {
            return;
        }
        std::vector<std::uint8_t> kindString;
        if (hubs.descriptor(hub, port, platform::UsbDescriptorType::String, kKindString, 0,
                            kStringDescriptorMax, kindString) != err::kSuccess) {
            return;
        }
        const std::string kindText = stringDescriptorText(kindString);
        HidCandidate c;
        if (kindText.starts_with("U3")) {
            c.kind = HidKind::Legacy;
        } else if (kindText.starts_with("SH")) {
            c.kind = HidKind::Current;
        } else {
            return;
        }
        // Missing or malformed hex fields leave these ids at 0.
        c.encodedVendorId = parseHex4(kindText, kEncodedVendorAt);
        c.encodedProductId = parseHex4(kindText, kEncodedProductAt);

        std::vector<std::uint8_t> serial;
        if (hubs.descriptor(hub, port, platform::UsbDescriptorType::String, kSerialString, 0,
                            kStringDescriptorMax, serial) == err::kSuccess) {
            // A failed serial read leaves the serial empty; the candidate is still kept.
            c.serial = stringDescriptorText(serial).substr(0, kMaxCandidateSerial);
        }
        // Looks only at the second pipe's endpoint; a device with fewer than two pipes counts as
        // not full speed.
        c.fullSpeedPipe = conn.pipes.size() > 1 &&
                          conn.pipes[1].endpointDescriptor.wMaxPacketSize.get() == kFullSpeedPacket;
        // The ids are copied only when the product id matches the encoded one; an unpaired
        // candidate keeps vendorId and productId 0, which findHidInterface then compares against.
        if (pid == c.encodedProductId) {
            c.paired = true;
            c.vendorId = vid;
            c.productId = pid;
        }
        // Candidates past kMaxCandidates are dropped silently, across every hub of the walk.
        if (out_.size() < kMaxCandidates) {
            out_.push_back(std::move(c));
        }
    }

    // Any interface descriptor in the configuration set with a class code.
    static bool anyInterfaceClass(const std::vector<std::uint8_t>& config) {
        std::size_t at = 0;
        while (at + 2 <= config.size()) {
            const std::uint8_t len = config[at];
            if (len < 2) {
                break;
            }
            if (config[at + 1] == static_cast<std::uint8_t>(platform::UsbDescriptorType::Interface) &&
                at + sizeof(platform::UsbInterfaceDescriptor) <= config.size() &&
                config[at + offsetof(platform::UsbInterfaceDescriptor, bInterfaceClass)] != 0) {
                return true;
            }
            at += len;
        }
        return false;
    }

    // An empty filter accepts every device except one with both ids 0. Otherwise each pair also
    // accepts a product id with its top four bits replaced by 0xE, so productId 0x1234 accepts
    // 0x1234 and 0xE234.
    bool accepted(std::uint16_t vid, std::uint16_t pid) const {
        if (vid == 0 && pid == 0) {
            return false;
        }
        if (filter_.empty()) {
            return true;
        }
        for (const auto& f : filter_) {
            const std::int32_t variant = (f.productId & 0x0FFF) | 0xE000;
            if (vid == f.vendorId && (pid == f.productId || pid == variant)) {
                return true;
            }
        }
        return false;
    }

    platform::Host& host_;
    const VendorProductFilter& filter_;
    std::vector<HidCandidate>& out_;
};

// Walks the hubs listed under one root-hub key. False when the key cannot be opened.
bool walkRootHubs(platform::Host& host, std::string_view rootKey, HubWalker& walker) {
    // Each subkey is one root hub whose Device Parameters hold its SymbolicName; subkeys that
    // cannot be opened or read are skipped.
    auto& reg = host.registry;
    Handle key;
    if (reg.openKey(platform::RegistryRoot::LocalMachine, rootKey, key) != err::kSuccess) {
        return false;
    }
    std::string sub;
    for (std::uint32_t i = 0; reg.enumSubKey(key, i, sub) == err::kSuccess; ++i) {
        Handle params;
        const std::string paramsKey = std::string(rootKey) + "\\" + sub + "\\Device Parameters";
        if (reg.openKey(platform::RegistryRoot::LocalMachine, paramsKey, params) != err::kSuccess) {
            continue;
        }
        std::string name;
        const bool read = reg.readString(params, "SymbolicName", name) == err::kSuccess;
        reg.closeKey(params);
        // Names no longer than the object prefix leave nothing after it and are skipped.
        if (!read || name.size() <= kObjectPrefixLength) {
            continue;
        }
        // Keeps at most 255 characters before stripping the four-character prefix.
        name.resize(std::min(name.size(), kMaxSymbolicNameBytes / 2));
        const std::string hubName = name.substr(kObjectPrefixLength);
        // Only root hubs and external hubs are walked; the comparisons ignore case.
        if (startsWithNoCase(hubName, "USB#ROOT_HUB20") || startsWithNoCase(hubName, "USB#ROOT_HUB") ||
            startsWithNoCase(hubName, "USB#HUB_VID_")) {
            walker.walk(hubName, 0);
        }
    }
    reg.closeKey(key);
    return true;
}

// Finds the HID interface of a candidate: same ids, serial string beginning with its serial.
bool findHidInterface(platform::Host& host, HidCandidate& c) {
    auto& hid = host.hid;
    // Up to kHidLookupRounds passes over the interface list, sleeping kHidLookupRetryMs between
    // passes but not before the first. This gives an interface that is still arriving time to
    // appear, at a cost of up to about 19 seconds of sleep when none matches.
    for (std::uint32_t round = 0; round < kHidLookupRounds; ++round) {
        if (round > 0) {
            host.system.sleep(kHidLookupRetryMs);
        }
        const std::vector<std::string> paths = hid.interfacePaths();
        // Only the first kHidLookupIndexes interface paths of each pass are tried.
        for (std::size_t index = 0; index < kHidLookupIndexes && index < paths.size(); ++index) {
            Handle h;
            if (hid.open(paths[index], platform::access::kGenericRead | platform::access::kGenericWrite,
                         platform::share::kRead | platform::share::kWrite, 0, h) != err::kSuccess ||
                !h.valid()) {
                continue;
            }
            platform::HidAttributes attrs;
            std::u16string serial;
            // The candidate's serial must be a prefix of the interface serial's low bytes, cut to
            // 24 characters; an empty candidate serial matches any interface with the same ids.
            const bool match = hid.attributes(h, attrs) == err::kSuccess && attrs.vendorId == c.vendorId &&
                               attrs.productId == c.productId &&
                               hid.serialNumber(h, kHidSerialBufferBytes, serial) == err::kSuccess &&
                               lowBytes(serial).substr(0, kMaxHidSerialChars).starts_with(c.serial);
            // Closed before returning, so a match is recorded only by path and reopened later by
            // whoever uses it.
            hid.close(h);
            if (match) {
                c.interfacePath = paths[index];
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------- registry association

struct KeptId {
    // The full USBSTOR id as listed, the ParentIdPrefix from its Enum key, and the unit number
    // from its "&digit" suffix (-1 until associate fills it).
    std::string id;
    std::string parentIdPrefix;
    int unit = -1;
};

// Reads one storage enumeration list and keeps the USBSTOR ids of the serial. Returns Ok or a
// failure, or nothing when the list cannot be opened.
std::optional<Association> readEnumList(platform::IRegistry& reg, std::string_view listKey,
                                        const std::string& serial, std::vector<KeptId>& kept) {
    Handle key;
    if (reg.openKey(platform::RegistryRoot::LocalMachine, listKey, key) != err::kSuccess) {
        return std::nullopt;
    }
    // A missing Count reads as zero entries, which returns Ok with nothing kept.
    std::uint32_t count = 0;
    if (reg.readNumber(key, "Count", count) != err::kSuccess) {
        count = 0;
    }
    Association result = Association::Ok;
    // Entries are values named "0", "1", ... up to Count; the loop stops at the first malformed
    // suffix and returns that failure.
    for (std::uint32_t i = 0; i < count && result == Association::Ok; ++i) {
        std::string id;
        if (reg.readString(key, std::to_string(i), id) != err::kSuccess) {
            continue;
        }
        const auto firstSlash = id.find('\\');
        if (firstSlash == std::string::npos || id.substr(0, firstSlash) != kUsbStor) {
            continue;
        }
        // The part after the last backslash; ids whose first component is not exactly "USBSTOR"
        // were skipped above.
        std::string last = id.substr(id.rfind('\\') + 1);
        const auto amp = last.rfind('&');
        if (amp != std::string::npos) {
            // A suffix after the last ampersand must be a single digit: "SER123&0" is trimmed to
            // "SER123", while "SER123&10" fails with SuffixLength and "SER123&x" with
            // SuffixNotDigit.
            if (last.size() - amp - 1 != 1) {
                result = Association::SuffixLength;
                break;
            }
            if (!std::isdigit(static_cast<unsigned char>(last[amp + 1]))) {
                result = Association::SuffixNotDigit;
                break;
            }
            last.resize(amp);
        }
        // Case-insensitive prefix test against the trimmed serial; the kept id stays untrimmed so
        // its unit suffix can be read later.
        if (startsWithNoCase(last, serial)) {
            kept.push_back(KeptId{id, {}, -1});
        }
    }
    reg.closeKey(key);
    return result;
}

// Unit number from an id ending in an ampersand and one digit; -1 otherwise.
int unitSuffix(const std::string& id) {
    // "…&3" gives 3; "…&" followed by a non-digit, or no ampersand, gives -1.
    if (id.size() < 2 || id[id.size() - 2] != '&' || !std::isdigit(static_cast<unsigned char>(id.back()))) {
        return -1;
    }
    return id.back() - '0';
}

Association presenceCheck(platform::Host& host, const LetterMap& map) {
    auto& nodes = host.deviceNodes;
    // Connects to the local machine by its computer name before locating the device node.
    if (nodes.connectMachine("\\\\" + host.system.computerName()) != platform::cr::kSuccess) {
        return Association::PresenceFailed;
    }
    char instance[96];
    // Builds the USB instance id from lower-case four-digit hex ids and the serial, for example
    // "USB\Vid_0a1b&Pid_00c2\" followed by the serial.
    std::snprintf(instance, sizeof instance, "USB\\Vid_%04x&Pid_%04x\\", map.vendorId, map.productId);
    platform::DevNode node = 0;
    if (nodes.locate(std::string(instance) + map.serial, node) != platform::cr::kSuccess) {
        return Association::PresenceFailed;
    }
    int found = 0;
    platform::DevNode child = 0;
    for (auto r = nodes.firstChild(node, child); r == platform::cr::kSuccess;
         r = nodes.nextSibling(child, child)) {
        std::string service;
        std::string cls;
        // Property read results are not checked; a failed read leaves the string empty, so the
        // child counts as non-HID.
        nodes.property(child, platform::DevNodeProperty::Service, service);
        nodes.property(child, platform::DevNodeProperty::Class, cls);
        if (service != "HidUsb" || cls != "HIDClass") {
            // Counts children that are not HID-class HidUsb functions. Reaching kMaxNonHidChildren
            // fails, and none at all means the storage side is not present.
            if (++found >= kMaxNonHidChildren) {
                return Association::PresenceFailed;
            }
        }
    }
    return found == 0 ? Association::NotPresent : Association::Ok;
}

// Order matters: the disk list is required, the cdrom list is optional, each disk needs a unit
// suffix, letters come from MountedDevices, and the presence check must pass before any letter is
// written into map. Every failure leaves map reset with count 0.
Association associate(platform::Host& host, LetterMap& map) {
    if (map.serial.empty() || map.serial.size() > kMaxSerialChars) {
        return Association::BadSerial;
    }
    // Reset first, so any early return leaves a map with no letters rather than values from a
    // previous call.
    map.letters.fill(kNoLetter);
    map.units.fill(kNoLetter);
    map.count = 0;
    auto& reg = host.registry;

    std::vector<KeptId> disks;
    const auto diskList = readEnumList(reg, kDiskEnumKey, map.serial, disks);
    if (!diskList) {
        return Association::DiskListMissing;
    }
    if (*diskList != Association::Ok) {
        return *diskList;
    }
    std::vector<KeptId> cds;
    const auto cdList = readEnumList(reg, kCdromEnumKey, map.serial, cds);
    if (cdList && *cdList != Association::Ok) {
        return *cdList;
    }
    // No disk ids and no cdrom list at all means there is nothing to map; the result is Ok with
    // count 0 and no presence check.
    if (disks.empty() && !cdList) {
        return Association::Ok;
    }

    for (auto& disk : disks) {
        const auto a = disk.id.find('\\');
        const auto b = disk.id.find('\\', a + 1);
        // The id needs at least two backslashes, as in "USBSTOR\<device>\<instance>".
        if (b == std::string::npos) {
            return Association::DiskKeyMissing;
        }
        Handle key;
        if (reg.openKey(platform::RegistryRoot::LocalMachine, std::string(kEnumKey) + disk.id, key) !=
            err::kSuccess) {
            return Association::DiskKeyMissing;
        }
        const bool hasPrefix = reg.readString(key, "ParentIdPrefix", disk.parentIdPrefix) == err::kSuccess;
        reg.closeKey(key);
        disk.unit = unitSuffix(disk.id);
        if (disk.unit < 0) {
            return Association::NoUnitNumber;
        }
        // A disk without a parent id prefix cannot be matched to a mounted volume; it gets no letter.
        if (!hasPrefix) {
            disk.parentIdPrefix.clear();
        }
    }

    // Only the first matching cdrom id is used.
    const KeptId* cd = cds.empty() ? nullptr : &cds.front();
    int cdUnit = -1;
    char cdLetter = 0;
    std::vector<char> diskLetters(disks.size(), 0);
    Handle mounted;
    if (reg.openKey(platform::RegistryRoot::LocalMachine, kMountedDevicesKey, mounted) == err::kSuccess) {
        // Letters C to Y; each MountedDevices value holds a UTF-16 device name, narrowed to low
        // bytes below.
        for (char letter = 'C'; letter <= 'Y'; ++letter) {
            const std::string value = std::string("\\DosDevices\\") + letter + ":";
            std::vector<std::uint8_t> raw;
            if (reg.readBinary(mounted, value, raw) != err::kSuccess) {
                continue;
            }
            std::string name;
            for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
                name.push_back(static_cast<char>(raw[i]));
            }
            if (name.size() <= kObjectPrefixLength) {
                continue;
            }
            const std::string_view rest = std::string_view(name).substr(kObjectPrefixLength);
            // A cdrom volume is named by its USBSTOR id with backslashes turned into '#'; a later
            // letter that also matches replaces the earlier one.
            if (cd != nullptr && rest.starts_with(kUsbStor)) {
                std::string hashed = cd->id;
                std::replace(hashed.begin(), hashed.end(), '\\', '#');
                if (startsWithNoCase(rest, hashed)) {
                    cdLetter = letter;
                    cdUnit = unitSuffix(cd->id);
                }
            }
            if (rest.starts_with(kRemovableMediaPrefix)) {
                const std::string_view tail = rest.substr(kRemovableMediaPrefix.size());
                const auto brace = tail.find('{');
                // The prefix ends four characters before the first '{'. For example, a '{' at
                // position 12 of the tail means its first 8 characters are compared with each
                // disk's ParentIdPrefix.
                if (brace == std::string_view::npos || brace < 4) {
                    continue;
                }
                const std::string_view prefix = tail.substr(0, brace - 4);
                for (std::size_t i = 0; i < disks.size(); ++i) {
                    // Disks without a prefix were cleared above and can never match here.
                    if (!disks[i].parentIdPrefix.empty() && disks[i].parentIdPrefix == prefix) {
                        diskLetters[i] = letter;
                    }
                }
            }
        }
        reg.closeKey(mounted);
    }

    // Runs after the registry reads, so a token that is no longer plugged in yields PresenceFailed
    // or NotPresent even when letters were found.
    if (const auto presence = presenceCheck(host, map); presence != Association::Ok) {
        return presence;
    }

    // Drops units outside 0 to 7 and missing letters; count rises only the first time a slot is
    // filled.
    auto place = [&map](int unit, char letter) {
        if (unit < 0 || unit >= static_cast<int>(map.letters.size()) || letter == 0) {
            return;
        }
        const auto u = static_cast<std::size_t>(unit);
        if (map.letters[u] == kNoLetter) {
            ++map.count;
        }
        map.letters[u] = static_cast<std::uint8_t>(letter);
        map.units[u] = static_cast<std::uint8_t>(unit);
    };
    for (std::size_t i = 0; i < disks.size(); ++i) {
        place(disks[i].unit, diskLetters[i]);
    }
    // Placed last, so a cdrom letter replaces a disk letter at the same unit number without
    // counting twice.
    place(cdUnit, cdLetter);
    return Association::Ok;
}

}  // namespace

// Walks the list token by token. For example {'E',0,0,'F','G',0} with tokens 2 gives ['E'] and
// [0,'F','G'], meaning unit 0 has no letter and further units have F and G.
std::vector<std::vector<char>> splitLetterList(const std::vector<std::uint8_t>& list, std::size_t tokens) {
    std::vector<std::vector<char>> out;
    // Bytes past kLetterListLimit are never read, even when fewer than `tokens` tokens have been
    // found.
    const std::size_t end = std::min(list.size(), kLetterListLimit);
    std::size_t at = 0;
    while (out.size() < tokens && at < end) {
        // The first byte is the unit-0 letter and belongs to the token even when it is 0; reading it
        // as the terminator would hand this token's other letters to the next token.
        std::vector<char> letters{static_cast<char>(list[at++])};
        while (at < end && list[at] != 0) {
            letters.push_back(static_cast<char>(list[at++]));
        }
        ++at;  // the terminator
        // A token made of only a 0 byte had no letters at all and becomes empty.
        if (letters.size() == 1 && letters[0] == 0) {
            letters.clear();
        }
        out.push_back(std::move(letters));
    }
    return out;
}

// The serial descriptor in the plain block is read as length byte, type byte, then 2-byte units.
// The first 12 key bytes are the low bytes of up to 12 units, and the next 12 are their high
// bytes: i=13 reads offset kSerial+5, the high byte of the second unit.
IdentityKey identityKey(const std::uint8_t* p) {
    IdentityKey key{};
    // Every drive whose serial index is 0 gets the same default key, so scanDrives groups all of
    // them into one token.
    if (p[plain::kSerialIndex] == 0) {
        return key;
    }
    // Length bytes below 4 give no characters; the key size caps the count at 24.
    const int chars = (static_cast<int>(p[plain::kSerial]) - 2) / 2;
    for (int i = 0; i < chars && i < static_cast<int>(key.size()); ++i) {
        key[static_cast<std::size_t>(i)] = p[plain::kSerial + 2 + 2 * (i % 12) + i / 12];
    }
    return key;
}

bool driveCheck(char letter, std::string_view productName) {
    const CommandTarget target = CommandTarget::drive(letter);
    std::array<std::uint8_t, kInquiryLength> answer{};
    if (sendCommand(target, commands::inquiry(), answer) != 0) {
        return false;
    }
    bool accepted = false;
    // An eight-byte mark at 36 is checked first, then the four-byte mark at 32, so an answer with
    // "PMAP1234" never reaches the short test.
    if (inquiryMark(answer, kInquiryMarkAt, kMarkPmap1234)) {
        accepted = true;
    } else if (inquiryMark(answer, kInquiryMarkAt, kMarkFfap1234)) {
        std::array<std::uint8_t, 1> none{};
        // The activation's result is ignored; the drive counts as a token drive either way.
        sendCommand(target, commands::activation(), none);
        accepted = true;
    } else if (inquiryMark(answer, kInquiryShortMarkAt, kMarkPmap)) {
        accepted = true;
    }
    if (!accepted) {
        return false;
    }
    // An empty product name accepts any answer; a longer one is compared only over the answer's
    // remaining bytes.
    const std::size_t n = std::min(productName.size(), answer.size() - kInquiryProductAt);
    return std::equal(productName.begin(), productName.begin() + static_cast<std::ptrdiff_t>(n),
                      answer.begin() + kInquiryProductAt);
}

bool passesFilter(char letter, const VendorProductFilter& filter) {
    InfoBuffer block;
    // An empty filter, or a drive whose plain block cannot be read, never passes.
    if (readInformation(CommandTarget::drive(letter), kPlainBlock, block) != 0) {
        return false;
    }
    const std::int32_t vid = bytes::le16(block, plain::kVendorId);
    const std::int32_t pid = bytes::le16(block, plain::kProductId);
    return std::any_of(filter.begin(), filter.end(),
                       [&](const VendorProductPair& f) { return f.vendorId == vid && f.productId == pid; });
}

DiscoveryResult scanDrives(const DriveFilter& filter) {
    auto& host = phiHost();
    const std::uint32_t mask = host.drives.logicalDrives();
    std::vector<char> marked;
    // Bit n of the mask is the drive letter 'A' + n; A and B are never probed.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if ((mask & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        // The drive check runs before the filter, so the filter only sees token drives.
        if (driveCheck(letter) && (!filter || filter(letter))) {
            marked.push_back(letter);
        }
    }

    std::vector<ScannedToken> tokens;
    for (char letter : marked) {
        const CommandTarget target = CommandTarget::drive(letter);
        InfoBuffer plainBlock;
        InfoBuffer infoPage;
        if (readInformation(target, kPlainBlock, plainBlock) != 0 ||
            readInformation(target, kInfoPage, infoPage) != 0) {
            continue;
        }
        const std::size_t unit = plainBlock[plain::kUnitNumber];
        if (unit >= kMaxUnitSlots) {
            continue;
        }
        const IdentityKey key = identityKey(plainBlock.data());
        auto same =
            std::find_if(tokens.begin(), tokens.end(), [&](const ScannedToken& t) { return t.key == key; });
        // A later drive with the same key and unit overwrites the earlier letter; the facts stay
        // those of the first drive seen.
        if (same != tokens.end()) {
            same->letters[unit] = letter;
            continue;
        }
        // Drives of tokens past kMaxTokens are skipped, but drives of tokens already kept are
        // still grouped above.
        if (tokens.size() >= kMaxTokens) {
            continue;
        }
        ScannedToken t;
        t.key = key;
        t.letters[unit] = letter;
        t.facts.deviceType = infoPage[info::kDeviceType];
        t.facts.familyFlag = plainBlock[plain::kFamilyMark] == plain::kNewFamilyMark;
        tokens.push_back(t);
    }

    DiscoveryResult result;
    for (const auto& t : tokens) {
        // Unit 0's slot is written even when 0, keeping the form splitLetterList expects.
        result.letterList.push_back(static_cast<std::uint8_t>(t.letters[0]));
        for (std::size_t slot = 1; slot < kMaxUnitSlots; ++slot) {
            if (t.letters[slot] != 0) {
                result.letterList.push_back(static_cast<std::uint8_t>(t.letters[slot]));
            }
        }
        result.letterList.push_back(0);
        result.tokens.push_back(t.facts);
    }
    // On overflow the list and facts are still returned; only count carries the overflow value.
    if (result.letterList.size() > kLetterListLimit) {
        result.count = kLetterListOverflow;
        return result;
    }
    result.count = static_cast<std::int32_t>(tokens.size());
    return result;
}

bool findHidCandidates(const VendorProductFilter& filter, std::vector<HidCandidate>& out) {
    auto& host = phiHost();
    HubWalker walker(host, filter, out);
    // Root hubs from the 2.0 list are walked first; the other list is walked only when that walk
    // found no candidate.
    const bool opened20 = walkRootHubs(host, kRootHub20Key, walker);
    if (!out.empty()) {
        return true;
    }
    const bool opened11 = walkRootHubs(host, kRootHubKey, walker);
    return opened20 || opened11;
}

Association associateLetters(LetterMap& map) {
    try {
        return associate(phiHost(), map);
    } catch (const std::bad_alloc&) {
        return Association::OutOfMemory;
    }
}

DiscoveryResult unprivilegedDiscovery(const VendorProductFilter& filter, LetterMap* mapOut) {
    DiscoveryResult result;
    auto& state = apiState();
    // Keeps at most kMaxFilterPairs pairs in the shared state, and the hub walk reads them from
    // there.
    state.hidFilter.assign(filter.begin(), filter.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(filter.size(), kMaxFilterPairs)));

    std::vector<HidCandidate> candidates;
    if (!findHidCandidates(state.hidFilter, candidates) || candidates.empty()) {
        return result;
    }
    for (auto& c : candidates) {
        // One candidate without a HID interface ends discovery with count 0 for all of them.
        if (!findHidInterface(phiHost(), c) || c.interfacePath.empty()) {
            return result;
        }
    }
    if (candidates.size() > 1) {
        // Several tokens: one HID target cannot name them apart, so they are counted without letters
        // and no interface stays targeted that would pick one of them by chance.
        state.device.interfacePath.clear();
        result.count = static_cast<std::int32_t>(candidates.size());
        return result;
    }

    const HidCandidate& c = candidates.front();
    // Set before the association, so the interface and access mode stay targeted even when the
    // association below fails and the result is empty.
    state.device.interfacePath = c.interfacePath.substr(0, kMaxInterfacePath);
    state.device.accessMode = c.kind == HidKind::Legacy    ? AccessMode::HidLegacy
                              : c.kind == HidKind::Current ? AccessMode::Hid
                                                           : AccessMode::None;

    LetterMap map;
    map.vendorId = c.vendorId;
    map.productId = c.productId;
    map.serial = c.serial;
    // Any association failure returns count 0 with no letter list.
    if (associateLetters(map) != Association::Ok) {
        return result;
    }
    // Same list form as the drive scan: the unit-0 letter always, then the lettered further units.
    const auto letterAt = [&map](std::size_t u) {
        return map.letters[u] == kNoLetter ? std::uint8_t{0} : map.letters[u];
    };
    result.letterList.push_back(letterAt(0));
    for (std::size_t u = 1; u < map.letters.size(); ++u) {
        if (map.letters[u] != kNoLetter) {
            result.letterList.push_back(map.letters[u]);
        }
    }
    result.letterList.push_back(0);
    result.count = 1;
    result.singleHidTarget = true;
    // Copied only on success; on earlier returns mapOut is left untouched.
    if (mapOut != nullptr) {
        *mapOut = map;
    }
    return result;
}

DiscoveryResult discover(const VendorProductFilter& filter) {
    // The privileged road takes the filter as a per-drive plain-block check; an empty filter means
    // no extra check.
    if (apiState().device.privileged) {
        if (filter.empty()) {
            return scanDrives(nullptr);
        }
        return scanDrives([&filter](char letter) { return passesFilter(letter, filter); });
    }
    return unprivilegedDiscovery(filter);
}

}  // namespace vivev::phi
