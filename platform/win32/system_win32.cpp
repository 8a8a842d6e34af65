/*
 * Wraps single Win32 system queries: OS version, Administrators membership, sleeping, debugger
 * output, computer name and session id. Failures give an empty or zero result, except in
 * checkAdministrator, which returns the error.
 */
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// RtlGetVersion lives in ntdll and has no import library entry in every SDK: looked up by name.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

OsVersion Win32System::osVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(
                                     reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
    // A missing function or a nonzero status gives an all-zero version.
    if (fn == nullptr || fn(&info) != 0) {
        return {};
    }
    return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

ErrorCode Win32System::checkAdministrator(bool& isMember) {
    // Builds the SID of the built-in Administrators group; with a null token, CheckTokenMembership
    // checks the calling thread's effective token.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins)) {
        return LastError();
    }
    BOOL member = FALSE;
    const BOOL ok = CheckTokenMembership(nullptr, admins, &member);
    const ErrorCode e = ok ? err::kSuccess : LastError();
    // Freed on both paths; isMember is false whenever the check fails.
    FreeSid(admins);
    isMember = ok && member;
    return e;
}

void Win32System::sleep(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

void Win32System::debugOutput(std::string_view line) {
    std::wstring text = Wide(line);
    // One line per call.
    text += L"\n";
    OutputDebugStringW(text.c_str());
}

std::string Win32System::computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // In: buffer size with the terminator; out: characters written without it.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) {
        return {};
    }
    return Utf8(std::wstring_view(name, length));
}

std::uint32_t Win32System::sessionId() {
    DWORD session = 0;
    // The result is ignored: on failure the session stays 0.
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

}  // namespace vivev::platform::win32
