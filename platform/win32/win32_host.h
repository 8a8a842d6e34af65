/*
 * Declares the Win32 class for each platform port and Win32Host, which owns one of each and binds
 * them into a single Host. Each class overrides its interface from platform/host.h or
 * named_objects.h. Callers take the Host from Win32Host and reach every port through it, so the
 * Win32Host must outlive any use of that Host.
 */
#pragma once
// Every port over the Win32 services themselves. The classes keep windows.h out of their
// headers; each .cpp speaks to one group of calls.

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/named_objects.h"

namespace vivev::platform::win32 {

class Win32System final : public ISystem {
public:
    // RtlGetVersion: the real version, which GetVersionEx hides from programs without a manifest.
    OsVersion osVersion() override;
    // Membership of Administrators in the effective token: false in a non-elevated process of an
    // administrator, where the group is present for deny only.
    ErrorCode checkAdministrator(bool& isMember) override;
    void sleep(std::uint32_t milliseconds) override;
    void debugOutput(std::string_view line) override;  // OutputDebugStringW
    // Empty when the name cannot be read.
    std::string computerName() override;
    // 0 if the session cannot be read.
    std::uint32_t sessionId() override;
};

// Drive queries and device controls on handles this class opens; open and close pair like a file
// handle.
class Win32Drives final : public IDrives {
public:
    std::uint32_t logicalDrives() override;
    DriveType driveType(std::string_view rootPath) override;
    ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                   std::uint32_t flags, Handle& out) override;
    // Ignores handles that are not valid.
    void close(Handle handle) override;
    // Sends one command with its data phase; sense and read data are copied back into the
    // request's buffers.
    ErrorCode scsiPassThrough(Handle handle, const ScsiRequest& request, ScsiResult& result) override;
    ErrorCode storageDeviceNumber(Handle handle, StorageDeviceNumber& out) override;
    ErrorCode lockVolume(Handle handle) override;
    ErrorCode dismountVolume(Handle handle) override;
    ErrorCode unlockVolume(Handle handle) override;
};

class Win32Hid final : public IHid {
public:
    std::vector<std::string> interfacePaths() override;
    ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                   std::uint32_t flags, Handle& out) override;
    void close(Handle handle) override;
    ErrorCode attributes(Handle handle, HidAttributes& out) override;
    // bufferBytes bounds the string the device may return, from one wide character up to 4096
    // bytes.
    ErrorCode serialNumber(Handle handle, std::size_t bufferBytes, std::u16string& out) override;
    ErrorCode capabilities(Handle handle, HidCapabilities& out) override;
    ErrorCode writeReport(Handle handle, std::span<const std::uint8_t> report,
                          std::uint32_t& written) override;
    ErrorCode readReport(Handle handle, std::span<std::uint8_t> report, std::uint32_t& read) override;
};

class Win32UsbHubs final : public IUsbHubs {
public:
    ErrorCode openHub(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                      Handle& out) override;
    void closeHub(Handle hub) override;
    ErrorCode nodeInformation(Handle hub, UsbNodeInformation& out) override;
    ErrorCode connectionInformation(Handle hub, std::uint32_t port, UsbConnectionInfoLevel level,
                                    UsbConnection& out) override;
    // maxLength caps the descriptor bytes returned.
    ErrorCode descriptor(Handle hub, std::uint32_t port, UsbDescriptorType type, std::uint8_t index,
                         std::uint16_t languageId, std::uint16_t maxLength,
                         std::vector<std::uint8_t>& out) override;
    ErrorCode connectionName(Handle hub, std::uint32_t port, std::u16string& out) override;
    ErrorCode driverKeyName(Handle hub, std::uint32_t port, std::u16string& out) override;
};

// Device-node and device-interface queries answered with configuration-manager return codes.
class Win32DeviceNodes final : public IDeviceNodes {
public:
    // The local machine only: remote configuration managers are gone from current Windows.
    ConfigRet connectMachine(std::string_view machineName) override;
    ConfigRet locate(std::string_view instanceId, DevNode& out) override;
    ConfigRet parent(DevNode node, DevNode& out) override;
    ConfigRet firstChild(DevNode node, DevNode& out) override;
    ConfigRet nextSibling(DevNode node, DevNode& out) override;
    ConfigRet instanceId(DevNode node, std::string& out) override;
    ConfigRet property(DevNode node, DevNodeProperty property, std::string& out) override;
    std::vector<DeviceInterface> presentInterfaces(DeviceInterfaceClass cls) override;
    std::vector<DevNode> presentDevices(std::string_view enumerator) override;
};

// Read-only access to keys under HKEY_LOCAL_MACHINE.
class Win32Registry final : public IRegistry {
public:
    ErrorCode openKey(RegistryRoot root, std::string_view subKey, Handle& out) override;
    void closeKey(Handle key) override;
    // index counts from 0.
    ErrorCode enumSubKey(Handle key, std::uint32_t index, std::string& name) override;
    ErrorCode readString(Handle key, std::string_view valueName, std::string& out) override;
    ErrorCode readNumber(Handle key, std::string_view valueName, std::uint32_t& out) override;
    ErrorCode readBinary(Handle key, std::string_view valueName, std::vector<std::uint8_t>& out) override;
};

// Paths are UTF-16 here, unlike the UTF-8 views the other ports take.
class Win32FileSystem final : public IFileSystem {
public:
    ErrorCode diskFreeSpace(std::u16string_view rootPath, DiskSpace& out) override;
    ErrorCode volumeLabel(std::u16string_view rootPath, std::u16string& out) override;
    ErrorCode fileSize(std::u16string_view path, std::uint64_t& out) override;
    ErrorCode startFileManager(std::u16string_view rootPath) override;  // ShellExecuteW explorer.exe
};

class Win32NamedObjects final : public INamedObjects {
public:
    // `suffix` scopes every name (tests give each run its own); programs leave it empty, because
    // the names' "Local\" prefix already keeps objects within the login session and other
    // programs for the device use the bare names.
    explicit Win32NamedObjects(std::string suffix = {});

    NamedResult createMutex(std::string_view name) override;
    NamedResult openMutex(std::string_view name) override;
    WaitResult waitMutex(Handle mutex, std::uint32_t timeoutMs) override;
    ErrorCode releaseMutex(Handle mutex) override;
    NamedResult createSharedMemory(std::string_view name, std::size_t size) override;
    NamedResult openSharedMemory(std::string_view name) override;
    MappedView mapView(Handle memory) override;
    ErrorCode unmapView(void* address) override;
    ErrorCode closeHandle(Handle handle) override;
    std::int32_t interlockedIncrement(std::int32_t* word) override;
    std::int32_t interlockedDecrement(std::int32_t* word) override;
    std::int32_t interlockedCompareExchange(std::int32_t* word, std::int32_t exchange,
                                            std::int32_t comparand) override;
    std::int32_t interlockedExchange(std::int32_t* word, std::int32_t value) override;
    std::string sessionSuffix() override;

private:
    // Returned by copy from sessionSuffix.
    std::string suffix_;
};

// The machine as the program sees it.
class Win32Host {
public:
    // Builds every port, then the Host bound to them.
    Win32Host();
    // The returned Host refers to this object's members and is valid only while it lives.
    Host& host() { return host_; }

private:
    // Declared before host_, which is initialized with references to these; moving host_ above
    // them would bind it to members not yet constructed.
    Win32System system_;
    Win32Drives drives_;
    Win32Hid hid_;
    Win32UsbHubs usbHubs_;
    Win32DeviceNodes deviceNodes_;
    Win32Registry registry_;
    Win32FileSystem fileSystem_;
    // Passed to the Host by pointer rather than by reference.
    Win32NamedObjects namedObjects_;
    // Must stay the last member.
    Host host_;
};

}  // namespace vivev::platform::win32
