/*
 * Implements the device-node side of the platform layer over SetupAPI and the configuration
 * manager, plus PresentInterfaces, which the HID and storage enumerations share. SetupAPI lists
 * are held by DeviceList, so they are destroyed on every return path. Each configuration-manager
 * wrapper returns the CONFIGRET unchanged and fills its output only on success; node outputs are
 * reset to 0, the no-node value, on failure. Text is UTF-8 on the platform side and UTF-16 toward
 * Windows.
 */
#include <windows.h>
// windows.h first: SetupAPI and CfgMgr use its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <vector>

#include "platform/win32/device_interfaces.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// The storage interface classes the device list reads.
constexpr GUID kDiskInterface = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kCdRomInterface = {
    0x53f56308, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Owns a SetupAPI device list.
struct DeviceList {
    // May hold INVALID_HANDLE_VALUE when the list could not be built; the destructor then does
    // nothing.
    HDEVINFO set;
    ~DeviceList() {
        if (set != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(set);
        }
    }
};

}  // namespace

// Lists the present interfaces of the class in index order; an empty result means there are none
// or the list could not be built.
std::vector<FoundInterface> PresentInterfaces(const GUID& interfaceClass) {
    std::vector<FoundInterface> found;
    DeviceList list{
        SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
    if (list.set == INVALID_HANDLE_VALUE) {
        return found;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(list.set, nullptr, &interfaceClass, index, &data)) {
            break;  // ERROR_NO_MORE_ITEMS, or a broken list: either way the end
        }
        DWORD needed = 0;
        // This first call only sizes the detail record and fails by design, so only `needed` is
        // checked.
        SetupDiGetDeviceInterfaceDetailW(list.set, &data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // One extra zeroed wchar_t ensures the path ends in a terminator. cbSize is the fixed
        // struct size, not the buffer size, as the call requires.
        std::vector<std::uint8_t> storage(needed + sizeof(wchar_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // A failure here skips this interface rather than ending the scan; `device` receives the
        // node that exposes the interface.
        if (!SetupDiGetDeviceInterfaceDetailW(list.set, &data, detail, needed, nullptr, &device)) {
            continue;
        }
        found.push_back({Utf8(detail->DevicePath), device.DevInst});
    }
    return found;
}

// Ignores the machine name and reports success; the calls below work on the local configuration
// manager.
ConfigRet Win32DeviceNodes::connectMachine(std::string_view) {
    return cr::kSuccess;
}

ConfigRet Win32DeviceNodes::locate(std::string_view instanceId, DevNode& out) {
    DEVINST node = 0;
    std::wstring id = Wide(instanceId);
    const CONFIGRET rc = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
    out = rc == CR_SUCCESS ? node : 0;
    return rc;
}

ConfigRet Win32DeviceNodes::parent(DevNode node, DevNode& out) {
    DEVINST found = 0;
    const CONFIGRET rc = CM_Get_Parent(&found, node, 0);
    out = rc == CR_SUCCESS ? found : 0;
    return rc;
}

ConfigRet Win32DeviceNodes::firstChild(DevNode node, DevNode& out) {
    DEVINST found = 0;
    const CONFIGRET rc = CM_Get_Child(&found, node, 0);
    out = rc == CR_SUCCESS ? found : 0;
    return rc;
}

ConfigRet Win32DeviceNodes::nextSibling(DevNode node, DevNode& out) {
    DEVINST found = 0;
    const CONFIGRET rc = CM_Get_Sibling(&found, node, 0);
    out = rc == CR_SUCCESS ? found : 0;
    return rc;
}

ConfigRet Win32DeviceNodes::instanceId(DevNode node, std::string& out) {
    // The buffer has one more slot than is passed to the call, which keeps a terminator after the
    // longest id.
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    const CONFIGRET rc = CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0);
    if (rc == CR_SUCCESS) {
        out = Utf8(id);
    }
    return rc;
}

ConfigRet Win32DeviceNodes::property(DevNode node, DevNodeProperty property, std::string& out) {
    ULONG which = CM_DRP_SERVICE;
    switch (property) {
        case DevNodeProperty::Service:
            which = CM_DRP_SERVICE;
            break;
        case DevNodeProperty::Class:
            which = CM_DRP_CLASS;
            break;
        case DevNodeProperty::Driver:
            which = CM_DRP_DRIVER;
            break;
    }
    wchar_t value[512] = {};
    // The length is in bytes and leaves room for a terminator in the zeroed buffer; if the switch
    // matches no case, the service is read.
    ULONG length = sizeof value - sizeof(wchar_t);
    ULONG type = 0;
    const CONFIGRET rc = CM_Get_DevNode_Registry_PropertyW(node, which, &type, value, &length, 0);
    if (rc == CR_SUCCESS) {
        out = Utf8(value);
    }
    return rc;
}

std::vector<DeviceInterface> Win32DeviceNodes::presentInterfaces(DeviceInterfaceClass cls) {
    // Any class other than CdRom maps to the disk interface.
    const GUID& guid = cls == DeviceInterfaceClass::CdRom ? kCdRomInterface : kDiskInterface;
    std::vector<DeviceInterface> out;
    for (auto& found : PresentInterfaces(guid)) {
        out.push_back({std::move(found.path), found.node});
    }
    return out;
}

std::vector<DevNode> Win32DeviceNodes::presentDevices(std::string_view enumerator) {
    std::vector<DevNode> nodes;
    const std::wstring name = Wide(enumerator);
    // Filters by enumerator across all setup classes; a list that fails to build gives an empty
    // result.
    DeviceList list{SetupDiGetClassDevsW(nullptr, name.c_str(), nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT)};
    if (list.set == INVALID_HANDLE_VALUE) {
        return nodes;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.set, index, &device)) {
            break;
        }
        nodes.push_back(device.DevInst);
    }
    return nodes;
}

}  // namespace vivev::platform::win32
