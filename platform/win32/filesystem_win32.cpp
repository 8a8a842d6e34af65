/*
 * Wraps the Win32 file-system queries for free space, volume label and file size, and starting
 * Explorer on a folder. Each call converts its UTF-16 path with Wide and reports failure as the
 * thread's last error, except startFileManager, which maps the shell's return value.
 */
#include <windows.h>
// windows.h first: shellapi.h uses its types.
#include <shellapi.h>

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

// Fills out as available-to-caller, total and free bytes, in that order.
ErrorCode Win32FileSystem::diskFreeSpace(std::u16string_view rootPath, DiskSpace& out) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(Wide(rootPath).c_str(), &available, &total, &free)) {
        return LastError();
    }
    out = {available.QuadPart, total.QuadPart, free.QuadPart};
    return err::kSuccess;
}

ErrorCode Win32FileSystem::volumeLabel(std::u16string_view rootPath, std::u16string& out) {
    wchar_t label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(Wide(rootPath).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                               nullptr, 0)) {
        return LastError();
    }
    out = Utf16(label);
    return err::kSuccess;
}

ErrorCode Win32FileSystem::fileSize(std::u16string_view path, std::uint64_t& out) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
        return LastError();
    }
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    out = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return err::kSuccess;
}

ErrorCode Win32FileSystem::startFileManager(std::u16string_view rootPath) {
    const std::wstring root = Wide(rootPath);
    // Values above 32 mean the program was started.
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", root.c_str(), nullptr, SW_SHOWNORMAL));
    // Zero from the shell means out of memory; values 1 to 32 are passed on as the error code.
    return rc > 32 ? err::kSuccess : static_cast<ErrorCode>(rc == 0 ? err::kNotEnoughMemory : rc);
}

}  // namespace vivev::platform::win32
