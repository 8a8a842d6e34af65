#pragma once
// Conversions between the ports' strings (UTF-8 narrow, UTF-16 wide) and the W calls' wchar_t,
// and between port handles and system handles.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace vivev::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::wstring Wide(std::u16string_view utf16);
std::string Utf8(std::wstring_view wide);
std::u16string Utf16(std::wstring_view wide);

inline Handle ToPort(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kInvalidHandle : Handle{reinterpret_cast<std::uintptr_t>(h)};
}
inline HANDLE ToNative(Handle h) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h.value));
}

// GetLastError as a port error code, never success after a failed call.
inline ErrorCode LastError() {
    const DWORD e = GetLastError();
    return e == ERROR_SUCCESS ? err::kGenFailure : static_cast<ErrorCode>(e);
}

}  // namespace vivev::platform::win32
