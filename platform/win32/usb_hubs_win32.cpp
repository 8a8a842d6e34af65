/*
 * Wraps the USB hub device controls behind the hub port: opening a hub by path, its node
 * information, per-port connection information with the pipe list, descriptors fetched from the
 * device on a port, and the port's connection and driver-key names. Every control goes through
 * Control with one buffer for input and output, and replies are copied into the port's own
 * records, which the asserts hold to the system's sizes. The handle from openHub is passed to each
 * call and released with closeHub.
 */
#include <windows.h>
// windows.h first: the USB control-code headers use its types.
#include <usbioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// The hub records of the port are the system's own layouts (packed, little-endian).
static_assert(sizeof(USB_NODE_INFORMATION) == sizeof(UsbNodeInformation));
static_assert(sizeof(USB_PIPE_INFO) == sizeof(UsbPipeInfo));
// One header size fits both connection-information levels: the pipe list starts right after the
// common part.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == sizeof(UsbNodeConnectionInformation));
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, PipeList) == sizeof(UsbNodeConnectionInformation));

// Room for the pipes a device may open.
constexpr std::size_t kMaxPipes = 32;

// Uses the same buffer and length for input and output, so the request fields the caller wrote are
// overwritten by the reply.
ErrorCode Control(Handle hub, DWORD code, void* buffer, DWORD length, DWORD& returned) {
    return DeviceIoControl(ToNative(hub), code, buffer, length, buffer, length, &returned, nullptr)
               ? err::kSuccess
               : LastError();
}

// The name calls answer in two steps: first the length they need, then the name.
// `offset` is where the record's name begins.
template <typename Record>
ErrorCode Name(Handle hub, DWORD code, std::uint32_t port, std::size_t offset, std::u16string& out) {
    // The probe is the fixed-size record; the call fills in ActualLength, the full size the record
    // needs for the whole name.
    Record probe{};
    probe.ConnectionIndex = port;
    DWORD returned = 0;
    ErrorCode e = Control(hub, code, &probe, sizeof probe, returned);
    if (e != err::kSuccess) {
        return e;
    }
    // Never smaller than the probe; anything over 64 KiB is rejected as invalid data.
    const std::size_t length = std::max<std::size_t>(probe.ActualLength, sizeof probe);
    if (length > 64 * 1024) {
        return err::kInvalidData;
    }
    // One spare zeroed wide character past the length the call is told.
    std::vector<std::uint8_t> buffer(length + sizeof(wchar_t), 0);
    auto* record = reinterpret_cast<Record*>(buffer.data());
    record->ConnectionIndex = port;
    e = Control(hub, code, record, static_cast<DWORD>(length), returned);
    if (e != err::kSuccess) {
        return e;
    }
    // Name bytes are those returned past the name's offset, both clamped to the buffer: with the
    // name 8 bytes in and 100 bytes returned, (100 - 8) / 2 = 46 characters, before trailing
    // terminators are removed.
    const std::size_t chars =
        (std::min<std::size_t>(returned, length) - std::min(offset, length)) / sizeof(wchar_t);
    std::wstring name(reinterpret_cast<const wchar_t*>(buffer.data() + offset), chars);
    while (!name.empty() && name.back() == L'\0') {
        name.pop_back();
    }
    out = Utf16(name);
    return err::kSuccess;
}

}  // namespace

ErrorCode Win32UsbHubs::openHub(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                                Handle& out) {
    // No flags: the hub is opened for synchronous controls.
    HANDLE h = CreateFileW(Wide(path).c_str(), desiredAccess, shareMode, nullptr, OPEN_EXISTING, 0, nullptr);
    out = ToPort(h);
    return h == INVALID_HANDLE_VALUE ? LastError() : err::kSuccess;
}

void Win32UsbHubs::closeHub(Handle hub) {
    if (hub.valid()) {
        CloseHandle(ToNative(hub));
    }
}

ErrorCode Win32UsbHubs::nodeInformation(Handle hub, UsbNodeInformation& out) {
    USB_NODE_INFORMATION info{};
    DWORD returned = 0;
    const ErrorCode e = Control(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, returned);
    if (e == err::kSuccess) {
        // The port record has the system layout, so the bytes are copied whole.
        std::memcpy(static_cast<void*>(&out), &info, sizeof out);
    }
    return e;
}

ErrorCode Win32UsbHubs::connectionInformation(Handle hub, std::uint32_t port, UsbConnectionInfoLevel level,
                                              UsbConnection& out) {
    // Room for the header and up to kMaxPipes pipe records.
    std::vector<std::uint8_t> buffer(sizeof(UsbNodeConnectionInformation) + kMaxPipes * sizeof(UsbPipeInfo),
                                     0);
    UsbNodeConnectionInformation head{};
    head.connectionIndex.set(port);
    std::memcpy(buffer.data(), static_cast<const void*>(&head), sizeof head);
    // Extended picks the _EX control; both share the header layout asserted above.
    const DWORD code = level == UsbConnectionInfoLevel::Extended
                           ? IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX
                           : IOCTL_USB_GET_NODE_CONNECTION_INFORMATION;
    DWORD returned = 0;
    const ErrorCode e = Control(hub, code, buffer.data(), static_cast<DWORD>(buffer.size()), returned);
    if (e != err::kSuccess) {
        return e;
    }
    // A reply shorter than the header cannot be read.
    if (returned < sizeof head) {
        return err::kInvalidData;
    }
    std::memcpy(static_cast<void*>(&out.info), buffer.data(), sizeof out.info);
    // The smallest of the pipes the device reports open, the room reserved, and the whole pipe
    // records actually returned: 3 reported and room for 3 returned gives 3.
    const std::size_t pipes = std::min<std::size_t>(
        {out.info.numberOfOpenPipes.get(), kMaxPipes, (returned - sizeof head) / sizeof(UsbPipeInfo)});
    out.pipes.resize(pipes);
    std::memcpy(static_cast<void*>(out.pipes.data()), buffer.data() + sizeof head,
                pipes * sizeof(UsbPipeInfo));
    return err::kSuccess;
}

ErrorCode Win32UsbHubs::descriptor(Handle hub, std::uint32_t port, UsbDescriptorType type, std::uint8_t index,
                                   std::uint16_t languageId, std::uint16_t maxLength,
                                   std::vector<std::uint8_t>& out) {
    // The setup packet and the reply share the buffer; the descriptor lands in Data.
    std::vector<std::uint8_t> buffer(sizeof(USB_DESCRIPTOR_REQUEST) + maxLength, 0);
    auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer.data());
    request->ConnectionIndex = port;
    request->SetupPacket.bmRequest = 0x80;  // device to host, standard, device
    request->SetupPacket.bRequest = 0x06;   // GET_DESCRIPTOR
    // High byte descriptor type, low byte index: type 3 with index 2 gives 0x0302.
    request->SetupPacket.wValue = static_cast<USHORT>((static_cast<unsigned>(type) << 8) | index);
    // For string descriptors this carries the language.
    request->SetupPacket.wIndex = languageId;
    request->SetupPacket.wLength = maxLength;
    DWORD returned = 0;
    const ErrorCode e = Control(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                                static_cast<DWORD>(buffer.size()), returned);
    if (e != err::kSuccess) {
        return e;
    }
    const std::size_t offset = offsetof(USB_DESCRIPTOR_REQUEST, Data);
    // Bytes past the request header, capped at maxLength; a reply no longer than the header gives
    // an empty result.
    const std::size_t got = returned > offset ? std::min<std::size_t>(returned - offset, maxLength) : 0;
    out.assign(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
               buffer.begin() + static_cast<std::ptrdiff_t>(offset + got));
    return err::kSuccess;
}

// Reads the port's connection name through the two-step Name helper.
ErrorCode Win32UsbHubs::connectionName(Handle hub, std::uint32_t port, std::u16string& out) {
    return Name<USB_NODE_CONNECTION_NAME>(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port,
                                          offsetof(USB_NODE_CONNECTION_NAME, NodeName), out);
}

// The same two steps for the port's driver key name.
ErrorCode Win32UsbHubs::driverKeyName(Handle hub, std::uint32_t port, std::u16string& out) {
    return Name<USB_NODE_CONNECTION_DRIVERKEY_NAME>(
        hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port,
        offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName), out);
}

}  // namespace vivev::platform::win32
