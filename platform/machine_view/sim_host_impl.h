/*
 * Internals shared by the simulated host's ports: SimHost::Impl holds the configuration, clock,
 * system port and attached token links, plus state that outlives any one machine picture (assigned
 * letters, node numbers, volume states, launches and the handle table). The port classes each keep
 * a reference to Impl and call view() inside their methods, so a token that leaves or
 * re-enumerates is seen by the next port call. registryKeys() writes the registry from that same
 * view, but only when it is first read. All handles live in one table whose variant records their
 * kind, and each port uses handle<T>() to accept only its own kind.
 */
#pragma once
// Inside of the simulated host: the machine view derived from the tokens, the handle table and
// the port objects. Not for use outside platform/sim.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/machine_view/sim_host.h"
#include "platform/places.h"
#include "platform/text.h"

namespace vivev::platform::sim {

// Helpers for the port files; widen produces the UTF-16 strings that ports return, such as hub
// names and driver keys in sim_usb.cpp.
std::string toLower(std::string_view s);
std::u16string widen(std::string_view s);
// A token's USB-level status as the error of the call that stands for the request.
ErrorCode ioErrorOf(vivev::sim::IoStatus s);

// Where requests to a storage device go.
enum class StorageKind : std::uint8_t { SystemDisk, PlainCd, TokenUnit };

// One storage device of the view: the system disk, the plain optical drive or one token unit.
// token and unit matter only for TokenUnit. node ties the record to its entry in View::nodes, and
// presentInterfaces reports interfacePath with node, chosen by cdrom.
struct StorageRec {
    StorageKind kind = StorageKind::SystemDisk;
    char letter = 0;  // 0: no drive letter
    bool cdrom = false;
    std::size_t token = 0;
    std::uint8_t unit = 0;
    std::uint32_t blockSize = 512;
    std::uint64_t sectors = 0;
    std::uint32_t deviceNumber = 0;  // per storage device type
    std::string interfacePath;
    DevNode node = 0;
};

// A device node. parent 0 marks a root, so parent() answers no-such-node for it. The order of
// children is the order nextSibling walks. An empty service, cls or driver makes property() report
// no-such-value.
struct NodeRec {
    std::string id;
    DevNode parent = 0;
    std::vector<DevNode> children;
    std::string service;
    std::string cls;
    std::string driver;
};

// Empty ports report no device. Token ports take their descriptors from the token's snapshot;
// Keyboard and Hub ports use fixed descriptors built in sim_usb.cpp.
enum class PortKind : std::uint8_t { Empty, Token, Hub, Keyboard };

// token is read only for Token ports, hub only for Hub ports. node supplies the driver key for
// driverKeyName, and its low seven bits become the reported device address.
struct PortRec {
    PortKind kind = PortKind::Empty;
    std::size_t token = 0;
    std::size_t hub = 0;  // PortKind::Hub: index into View::hubs
    DevNode node = 0;
};

// ports[0] is hub port 1, because the hub port numbers ports from 1. A hub handle stores
// instanceId rather than an index, so each call finds the hub again in the current view.
struct HubRec {
    std::string instanceId;
    std::string name;  // "USB#ROOT_HUB20#...#{hub class}", openable as "\\.\" + name
    DevNode node = 0;
    std::vector<PortRec> ports;
};

struct HidRec {
    std::string path;
    bool keyboard = false;
    std::size_t token = 0;
    DevNode node = 0;
};

// Only the field that matches type carries data; each reader returns unsupported-type when the
// stored type differs from the one it reads.
struct RegValue {
    enum class Type : std::uint8_t { String, Number, Binary } type = Type::String;
    std::string name;
    std::string text;
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
};

// enumSubKey indexes subkeys in vector order. Names keep their written case, while the Registry
// map keys are lower case.
struct RegKey {
    std::vector<std::string> subkeys;  // names as written
    std::vector<RegValue> values;
};

// Handles record the generation they were opened under, so tokenCurrent can compare it with this
// one after the token re-enumerates.
struct TokenView {
    bool attached = false;
    std::uint32_t generation = 0;
    TokenSnapshot snapshot;
    std::string deviceId;  // USB\VID_xxxx&PID_xxxx\serial
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
};

// Everything the ports report about devices, replaced whole when rebuilt. Pointers and references
// into it (HubRec*, PortRec*, a TokenSnapshot&) last only until a view() call that rebuilds, which
// is why descriptor() copies the snapshot before a string request.
struct View {
    std::vector<TokenView> tokens;
    std::vector<StorageRec> storages;
    std::vector<HubRec> hubs;  // [0] is the root hub
    std::vector<HidRec> hids;
    std::map<DevNode, NodeRec> nodes;
};

using Registry = std::map<std::string, RegKey>;  // key path in lower case

// Records which device was opened, so later calls can tell whether it is still the same one.
// volume and letter mark a handle opened by drive letter.
struct DriveHandle {
    std::uint32_t access = 0;
    StorageKind kind = StorageKind::SystemDisk;
    std::size_t token = 0;
    std::uint8_t unit = 0;
    std::uint32_t generation = 0;
    bool volume = false;  // opened by drive letter
    char letter = 0;
    bool cdrom = false;
    std::uint32_t deviceNumber = 0;
};
struct HidHandle {
    std::uint32_t access = 0;
    bool keyboard = false;
    std::size_t token = 0;
    std::uint32_t generation = 0;
};
// Holds the instance id, not a pointer, because the HubRec it names is replaced on every rebuild.
struct HubHandle {
    std::string instanceId;
};
// The normalised path is looked up again at each read; a path missing from the current registry
// gives key-deleted.
struct KeyHandle {
    std::string path;  // lower case
};
using HandleRec = std::variant<DriveHandle, HidHandle, HubHandle, KeyHandle>;

// Port classes defined below; each holds a reference to Impl.
class SimDrives;
class SimHid;
class SimUsbHubs;
class SimDeviceNodes;
class SimRegistry;
class SimFileSystem;
class SimPlaces;

struct SimHost::Impl {
    explicit Impl(MachineConfig cfg);
    ~Impl();

    MachineConfig config;
    VirtualClock clock;
    SimSystem system;

    // A slot's position in slots is the token index used by StorageRec::token, PortRec::token and
    // lettersOf. link is the token's route for I/O and volumes.
    struct TokenSlot {
        std::shared_ptr<ITokenLink> link;
        TokenOptions options;
    };
    std::vector<TokenSlot> slots;

    // Letters handed out to token units, kept while the token is away (like the mounted-device
    // table), keyed by (token, unit number, CD-ROM or not).
    std::map<std::tuple<std::size_t, std::uint8_t, bool>, char> assignedLetters;
    // Device nodes keep their number for as long as the host lives.
    std::map<std::string, DevNode> nodeNumbers;
    // Per drive letter, kept across view rebuilds.
    std::map<char, VolumeState> volumes;
    // Roots passed to startFileManager, returned by fileManagerLaunches().
    std::vector<std::u16string> launches;

    // A single table for every port's handles; handle<T>() does not find a handle of another kind.
    std::map<std::uint64_t, HandleRec> handles;
    std::uint64_t nextHandle = 0x100;

    // Declared after the state they use, so they are destroyed before it, because members are
    // destroyed in reverse order.
    std::unique_ptr<SimDrives> drives;
    std::unique_ptr<SimHid> hid;
    std::unique_ptr<SimUsbHubs> usbHubs;
    std::unique_ptr<SimDeviceNodes> deviceNodes;
    std::unique_ptr<SimRegistry> registry;
    std::unique_ptr<SimFileSystem> fileSystem;
    std::unique_ptr<SimPlaces> places;
    std::unique_ptr<Host> host;

    // The current view, rebuilt when a token's attachment or generation changes.
    const View& view();
    // The device registry of the current view, written out the first time it is read: most work with
    // a token never reads it, and it costs more than the rest of the view together.
    const Registry& registryKeys();
    // Forces the next view() to rebuild even when no token's attachment or generation has changed.
    void invalidate() { viewValid_ = false; }

    Handle addHandle(HandleRec rec);
    // Returns null both for an unknown handle and for one of another kind. For example, closeKey
    // on a hub handle does nothing, and a drive handle passed to the registry port reads as
    // invalid.
    template <class T>
    T* handle(Handle h) {
        auto it = handles.find(h.value);
        return it == handles.end() ? nullptr : std::get_if<T>(&it->second);
    }
    // Erasing an unknown value does nothing; each port checks the kind first, so no port can close
    // another port's handle.
    void removeHandle(Handle h) { handles.erase(h.value); }

    bool tokenCurrent(std::size_t token, std::uint32_t generation);
    // Looks the instance id up in nodeNumbers, so a node found before a rebuild still resolves
    // after it.
    DevNode nodeNumber(const std::string& id);
    // The letter is stored under (token, unit, cdrom) in assignedLetters, so a token that comes
    // back gets the same letter.
    char assignLetter(std::size_t token, std::uint8_t unit, bool cdrom);

private:
    View buildView();
    Registry buildRegistry(const View& v) const;
    View view_;
    bool viewValid_ = false;
    // Cached registry written from view_; registryValid_ false means the next registryKeys()
    // writes it again.
    Registry registry_;
    bool registryValid_ = false;
    // One (attached, generation) pair per token, compared with the tokens' present state to decide
    // whether view() must rebuild.
    std::vector<std::pair<bool, std::uint32_t>> viewKey_;
};

// ---- port objects ----

class SimDrives final : public IDrives {
public:
    explicit SimDrives(SimHost::Impl& host) : h_(host) {}
    std::uint32_t logicalDrives() override;
    DriveType driveType(std::string_view rootPath) override;
    ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                   std::uint32_t flags, Handle& out) override;
    void close(Handle handle) override;
    ErrorCode scsiPassThrough(Handle handle, const ScsiRequest& request, ScsiResult& result) override;
    ErrorCode storageDeviceNumber(Handle handle, StorageDeviceNumber& out) override;
    ErrorCode lockVolume(Handle handle) override;
    ErrorCode dismountVolume(Handle handle) override;
    ErrorCode unlockVolume(Handle handle) override;

private:
    SimHost::Impl& h_;
};

class SimHid final : public IHid {
public:
    explicit SimHid(SimHost::Impl& host) : h_(host) {}
    std::vector<std::string> interfacePaths() override;
    ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                   std::uint32_t flags, Handle& out) override;
    void close(Handle handle) override;
    ErrorCode attributes(Handle handle, HidAttributes& out) override;
    ErrorCode serialNumber(Handle handle, std::size_t bufferBytes, std::u16string& out) override;
    ErrorCode capabilities(Handle handle, HidCapabilities& out) override;
    ErrorCode writeReport(Handle handle, std::span<const std::uint8_t> report,
                          std::uint32_t& written) override;
    ErrorCode readReport(Handle handle, std::span<std::uint8_t> report, std::uint32_t& read) override;

private:
    const TokenView* current(Handle handle, ErrorCode& error);
    SimHost::Impl& h_;
};

class SimUsbHubs final : public IUsbHubs {
public:
    explicit SimUsbHubs(SimHost::Impl& host) : h_(host) {}
    ErrorCode openHub(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                      Handle& out) override;
    void closeHub(Handle hub) override;
    ErrorCode nodeInformation(Handle hub, UsbNodeInformation& out) override;
    ErrorCode connectionInformation(Handle hub, std::uint32_t port, UsbConnectionInfoLevel level,
                                    UsbConnection& out) override;
    ErrorCode descriptor(Handle hub, std::uint32_t port, UsbDescriptorType type, std::uint8_t index,
                         std::uint16_t languageId, std::uint16_t maxLength,
                         std::vector<std::uint8_t>& out) override;
    ErrorCode connectionName(Handle hub, std::uint32_t port, std::u16string& out) override;
    ErrorCode driverKeyName(Handle hub, std::uint32_t port, std::u16string& out) override;

private:
    // Resolves a hub handle and a port number counted from 1 to that port's record in the current
    // view. Port 0, or a number past the hub's port count, gives invalid-parameter.
    const PortRec* port(Handle hub, std::uint32_t port, ErrorCode& error);
    SimHost::Impl& h_;
};

class SimDeviceNodes final : public IDeviceNodes {
public:
    explicit SimDeviceNodes(SimHost::Impl& host) : h_(host) {}
    ConfigRet connectMachine(std::string_view machineName) override;
    ConfigRet locate(std::string_view instanceId, DevNode& out) override;
    ConfigRet parent(DevNode node, DevNode& out) override;
    ConfigRet firstChild(DevNode node, DevNode& out) override;
    ConfigRet nextSibling(DevNode node, DevNode& out) override;
    ConfigRet instanceId(DevNode node, std::string& out) override;
    ConfigRet property(DevNode node, DevNodeProperty property, std::string& out) override;
    std::vector<DeviceInterface> presentInterfaces(DeviceInterfaceClass cls) override;
    std::vector<DevNode> presentDevices(std::string_view enumerator) override;

private:
    SimHost::Impl& h_;
};

class SimRegistry final : public IRegistry {
public:
    explicit SimRegistry(SimHost::Impl& host) : h_(host) {}
    ErrorCode openKey(RegistryRoot root, std::string_view subKey, Handle& out) override;
    void closeKey(Handle key) override;
    ErrorCode enumSubKey(Handle key, std::uint32_t index, std::string& name) override;
    ErrorCode readString(Handle key, std::string_view valueName, std::string& out) override;
    ErrorCode readNumber(Handle key, std::string_view valueName, std::uint32_t& out) override;
    ErrorCode readBinary(Handle key, std::string_view valueName, std::vector<std::uint8_t>& out) override;

private:
    // Shared lookup for the three typed readers; error says why when it returns null.
    const RegValue* value(Handle key, std::string_view name, ErrorCode& error);
    SimHost::Impl& h_;
};

class SimFileSystem final : public IFileSystem {
public:
    explicit SimFileSystem(SimHost::Impl& host) : h_(host) {}
    ErrorCode diskFreeSpace(std::u16string_view rootPath, DiskSpace& out) override;
    ErrorCode volumeLabel(std::u16string_view rootPath, std::u16string& out) override;
    ErrorCode fileSize(std::u16string_view path, std::uint64_t& out) override;
    ErrorCode startFileManager(std::u16string_view rootPath) override;

private:
    SimHost::Impl& h_;
};

class SimPlaces final : public IDrivePlaces {
public:
    explicit SimPlaces(SimHost::Impl& host) : h_(host) {}
    std::optional<DrivePlace> place(char letter) override;
    char letterOf(std::string_view path) override;
    std::vector<std::string> tokensLackingLetters() override;

private:
    std::optional<UnitPlace> unitPlace(char letter);
    SimHost::Impl& h_;
};

}  // namespace vivev::platform::sim
