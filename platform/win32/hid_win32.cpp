/*
 * Wraps the HID class driver behind the HID port: listing present HID interface paths, opening
 * one, and reading its attributes, serial number, capabilities and reports. A path from
 * interfacePaths goes to open, and the handle it returns is what every other call takes until
 * close. Failures come back as the thread's last error, except a failed capability parse.
 */
#include <windows.h>
// windows.h first: SetupAPI and the HID headers use its types.
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>  // brings hidusage.h and hidpi.h in the order they need
}

#include <vector>

#include "platform/win32/device_interfaces.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

// Asks the HID library for the HID interface class and keeps the path of each present interface
// found for it.
std::vector<std::string> Win32Hid::interfacePaths() {
    GUID hidClass{};
    HidD_GetHidGuid(&hidClass);
    std::vector<std::string> paths;
    for (const auto& found : PresentInterfaces(hidClass)) {
        paths.push_back(found.path);
    }
    return paths;
}

ErrorCode Win32Hid::open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                         std::uint32_t flags, Handle& out) {
    HANDLE h =
        CreateFileW(Wide(path).c_str(), desiredAccess, shareMode, nullptr, OPEN_EXISTING, flags, nullptr);
    out = ToPort(h);
    return h == INVALID_HANDLE_VALUE ? LastError() : err::kSuccess;
}

void Win32Hid::close(Handle handle) {
    if (handle.valid()) {
        CloseHandle(ToNative(handle));
    }
}

ErrorCode Win32Hid::attributes(Handle handle, HidAttributes& out) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(ToNative(handle), &attributes)) {
        return LastError();
    }
    out = {attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
    return err::kSuccess;
}

// bufferBytes must be at least one wide character and at most 4096. The vector gets one spare slot
// beyond what the call is told: 126 bytes gives 63 + 1 = 64 characters, the call may fill 63, and
// the 64th stays a terminator.
ErrorCode Win32Hid::serialNumber(Handle handle, std::size_t bufferBytes, std::u16string& out) {
    if (bufferBytes < sizeof(wchar_t) || bufferBytes > 4096) {
        return err::kInvalidParameter;
    }
    std::vector<wchar_t> buffer(bufferBytes / sizeof(wchar_t) + 1, L'\0');
    if (!HidD_GetSerialNumberString(ToNative(handle), buffer.data(), static_cast<ULONG>(bufferBytes))) {
        return LastError();
    }
    buffer.back() = L'\0';  // the call leaves no terminator when the string fills the buffer
    out = Utf16(buffer.data());
    return err::kSuccess;
}

// The preparsed data is freed before the status check, so it is released on both paths; a failed
// HidP_GetCaps is reported as invalid data rather than a system error.
ErrorCode Win32Hid::capabilities(Handle handle, HidCapabilities& out) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(ToNative(handle), &preparsed)) {
        return LastError();
    }
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return err::kInvalidData;
    }
    out = {caps.Usage, caps.UsagePage, caps.InputReportByteLength, caps.OutputReportByteLength,
           caps.FeatureReportByteLength};
    return err::kSuccess;
}

// Synchronous write; written is set even on failure, to whatever count the call reported.
ErrorCode Win32Hid::writeReport(Handle handle, std::span<const std::uint8_t> report, std::uint32_t& written) {
    DWORD put = 0;
    const BOOL ok =
        WriteFile(ToNative(handle), report.data(), static_cast<DWORD>(report.size()), &put, nullptr);
    written = put;
    return ok ? err::kSuccess : LastError();
}

// Synchronous read; read is set even on failure, to whatever count the call reported.
ErrorCode Win32Hid::readReport(Handle handle, std::span<std::uint8_t> report, std::uint32_t& read) {
    DWORD got = 0;
    const BOOL ok =
        ReadFile(ToNative(handle), report.data(), static_cast<DWORD>(report.size()), &got, nullptr);
    read = got;
    return ok ? err::kSuccess : LastError();
}

}  // namespace vivev::platform::win32
