#pragma once
// USB hubs and the device-node tree. The hub side follows the hub's control calls: node
// information, per-port connection information, descriptors requested through a port, the name
// of a hub on a port and the driver key of a port's device. The device-node side locates nodes
// by instance id, walks parents and children, reads their properties, and lists the present
// storage device interfaces and the present devices of an enumerator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/error.h"

namespace vivev::platform {

// ---- USB descriptors (as the device sends them, little-endian) ----

enum class UsbDescriptorType : std::uint8_t {
    Device = 1,
    Configuration = 2,
    String = 3,
    Interface = 4,
    Endpoint = 5,
    Hub = 0x29,
};

struct UsbDeviceDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    Le16 bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    Le16 idVendor;
    Le16 idProduct;
    Le16 bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};
static_assert(sizeof(UsbDeviceDescriptor) == 18);
static_assert(offsetof(UsbDeviceDescriptor, bDeviceClass) == 4);
static_assert(offsetof(UsbDeviceDescriptor, idVendor) == 8);
static_assert(offsetof(UsbDeviceDescriptor, idProduct) == 10);
static_assert(offsetof(UsbDeviceDescriptor, iSerialNumber) == 16);

struct UsbConfigurationDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    Le16 wTotalLength;
    std::uint8_t bNumInterfaces;
    std::uint8_t bConfigurationValue;
    std::uint8_t iConfiguration;
    std::uint8_t bmAttributes;
    std::uint8_t bMaxPower;
};
static_assert(sizeof(UsbConfigurationDescriptor) == 9);
static_assert(offsetof(UsbConfigurationDescriptor, wTotalLength) == 2);
static_assert(offsetof(UsbConfigurationDescriptor, bNumInterfaces) == 4);

struct UsbInterfaceDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bInterfaceNumber;
    std::uint8_t bAlternateSetting;
    std::uint8_t bNumEndpoints;
    std::uint8_t bInterfaceClass;
    std::uint8_t bInterfaceSubClass;
    std::uint8_t bInterfaceProtocol;
    std::uint8_t iInterface;
};
static_assert(sizeof(UsbInterfaceDescriptor) == 9);
static_assert(offsetof(UsbInterfaceDescriptor, bInterfaceClass) == 5);

struct UsbEndpointDescriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    Le16 wMaxPacketSize;
    std::uint8_t bInterval;
};
static_assert(sizeof(UsbEndpointDescriptor) == 7);
static_assert(offsetof(UsbEndpointDescriptor, wMaxPacketSize) == 4);

// ---- Hub records (the layout of the hub control calls' buffers) ----

struct UsbHubDescriptor {
    std::uint8_t bDescriptorLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bNumberOfPorts;
    Le16 wHubCharacteristics;
    std::uint8_t bPowerOnToPowerGood;
    std::uint8_t bHubControlCurrent;
    std::uint8_t bRemoveAndPowerMask[64];
};
static_assert(sizeof(UsbHubDescriptor) == 71);
static_assert(offsetof(UsbHubDescriptor, bNumberOfPorts) == 2);

enum class UsbHubNodeType : std::uint32_t { Hub = 0, Parent = 1 };

// Node information of a hub (76 bytes).
struct UsbNodeInformation {
    Le32 nodeType;  // UsbHubNodeType
    UsbHubDescriptor hubDescriptor;
    std::uint8_t hubIsBusPowered;
};
static_assert(sizeof(UsbNodeInformation) == 76);
static_assert(offsetof(UsbNodeInformation, hubDescriptor) == 4);
static_assert(offsetof(UsbNodeInformation, hubIsBusPowered) == 75);

enum class UsbConnectionStatus : std::uint32_t {
    NoDeviceConnected = 0,
    DeviceConnected = 1,
    DeviceFailedEnumeration = 2,
    DeviceGeneralFailure = 3,
    DeviceCausedOvercurrent = 4,
    DeviceNotEnoughPower = 5,
    DeviceNotEnoughBandwidth = 6,
    DeviceHubNestedTooDeeply = 7,
    DeviceInLegacyHub = 8,
};

enum class UsbSpeed : std::uint8_t { Low = 0, Full = 1, High = 2, Super = 3 };

struct UsbPipeInfo {
    UsbEndpointDescriptor endpointDescriptor;
    Le32 scheduleOffset;
};
static_assert(sizeof(UsbPipeInfo) == 11);
static_assert(offsetof(UsbPipeInfo, scheduleOffset) == 7);

// Fixed head of the per-port connection information (35 bytes); the open pipes follow it.
struct UsbNodeConnectionInformation {
    Le32 connectionIndex;  // 1-based port
    UsbDeviceDescriptor deviceDescriptor;
    std::uint8_t currentConfigurationValue;
    std::uint8_t speed;  // basic level: 1 = low speed; extended level: UsbSpeed
    std::uint8_t deviceIsHub;
    Le16 deviceAddress;
    Le32 numberOfOpenPipes;
    Le32 connectionStatus;  // UsbConnectionStatus
};
static_assert(sizeof(UsbNodeConnectionInformation) == 35);
static_assert(offsetof(UsbNodeConnectionInformation, deviceDescriptor) == 4);
static_assert(offsetof(UsbNodeConnectionInformation, currentConfigurationValue) == 22);
static_assert(offsetof(UsbNodeConnectionInformation, deviceIsHub) == 24);
static_assert(offsetof(UsbNodeConnectionInformation, deviceAddress) == 25);
static_assert(offsetof(UsbNodeConnectionInformation, numberOfOpenPipes) == 27);
static_assert(offsetof(UsbNodeConnectionInformation, connectionStatus) == 31);

// The two forms of the connection-information call; the extended one reports the speed.
enum class UsbConnectionInfoLevel : std::uint8_t { Basic, Extended };

struct UsbConnection {
    UsbNodeConnectionInformation info{};
    std::vector<UsbPipeInfo> pipes;
};

// The USB interface class of hubs, used to build a hub's device path.
inline constexpr std::string_view kUsbHubInterfaceClass = "f18a0e88-c30c-11d0-8815-00a0c906bed8";

class IUsbHubs {
public:
    virtual ~IUsbHubs() = default;

    // Opens a hub by its device path ("\\.\" followed by its name).
    virtual ErrorCode openHub(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                              Handle& out) = 0;
    virtual void closeHub(Handle hub) = 0;

    virtual ErrorCode nodeInformation(Handle hub, UsbNodeInformation& out) = 0;
    virtual ErrorCode connectionInformation(Handle hub, std::uint32_t port, UsbConnectionInfoLevel level,
                                            UsbConnection& out) = 0;
    // A standard GET_DESCRIPTOR request sent to the device on `port`; `out` receives at most
    // maxLength bytes of the descriptor as the device returns it (string requests reach the
    // device itself, so they may change its state).
    virtual ErrorCode descriptor(Handle hub, std::uint32_t port, UsbDescriptorType type, std::uint8_t index,
                                 std::uint16_t languageId, std::uint16_t maxLength,
                                 std::vector<std::uint8_t>& out) = 0;
    // Name of the hub attached to `port` (fails when the port has no hub).
    virtual ErrorCode connectionName(Handle hub, std::uint32_t port, std::u16string& out) = 0;
    // Driver key name of the device on `port`.
    virtual ErrorCode driverKeyName(Handle hub, std::uint32_t port, std::u16string& out) = 0;
};

// ---- Device-node tree ----

// Result of a configuration-manager call, with its numbering.
using ConfigRet = std::uint32_t;
namespace cr {
inline constexpr ConfigRet kSuccess = 0x00;
inline constexpr ConfigRet kInvalidPointer = 0x03;
inline constexpr ConfigRet kInvalidDevNode = 0x05;
inline constexpr ConfigRet kNoSuchDevNode = 0x0D;
inline constexpr ConfigRet kBufferSmall = 0x1A;
inline constexpr ConfigRet kNoSuchValue = 0x25;
inline constexpr ConfigRet kMachineUnavailable = 0x31;
}  // namespace cr

// A device node; 0 is no node.
using DevNode = std::uint32_t;

enum class DevNodeProperty : std::uint8_t {
    Service,  // e.g. "USBSTOR", "HidUsb"
    Class,    // e.g. "DiskDrive", "HIDClass"
    Driver,   // the driver key, "{class guid}\NNNN"
};

enum class DeviceInterfaceClass : std::uint8_t {
    Disk,   // {53f56307-b6bf-11d0-94f2-00a0c91efb8b}
    CdRom,  // {53f56308-b6bf-11d0-94f2-00a0c91efb8b}
};

struct DeviceInterface {
    std::string path;  // openable with IDrives::open
    DevNode node = 0;  // the device node that exposes the interface
};

class IDeviceNodes {
public:
    virtual ~IDeviceNodes() = default;

    // Connects to the configuration manager of the named machine ("\\" + computer name).
    virtual ConfigRet connectMachine(std::string_view machineName) = 0;

    virtual ConfigRet locate(std::string_view instanceId, DevNode& out) = 0;
    virtual ConfigRet parent(DevNode node, DevNode& out) = 0;
    virtual ConfigRet firstChild(DevNode node, DevNode& out) = 0;
    virtual ConfigRet nextSibling(DevNode node, DevNode& out) = 0;
    virtual ConfigRet instanceId(DevNode node, std::string& out) = 0;
    virtual ConfigRet property(DevNode node, DevNodeProperty property, std::string& out) = 0;

    // Present device interfaces of a storage class.
    virtual std::vector<DeviceInterface> presentInterfaces(DeviceInterfaceClass cls) = 0;
    // Present device nodes whose instance id starts with the enumerator ("USB", "USBSTOR").
    virtual std::vector<DevNode> presentDevices(std::string_view enumerator) = 0;
};

}  // namespace vivev::platform
