#pragma once
// Starting another Windows program from a test and reading what it prints.

#include <windows.h>

#include <string>

namespace win32test {

// The build writes Unix paths; under Wine the whole Unix tree is drive Z:.
inline std::wstring WindowsPath(const std::string& path) {
    std::wstring out = path.size() > 1 && path[0] == '/' ? L"Z:" : L"";
    for (char c : path) {
        out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
}

struct Started {
    PROCESS_INFORMATION info{};
    HANDLE output = nullptr;  // read end of the child's standard output and error
};

// Starts `exe` with `arguments` (already quoted as needed), its output going to a pipe.
inline Started Start(const std::string& exe, const std::wstring& arguments) {
    Started s;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&s.output, &write, &inherit, 0)) {
        return s;
    }
    SetHandleInformation(s.output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::wstring command = L"\"" + WindowsPath(exe) + L"\" " + arguments;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &s.info)) {
        CloseHandle(s.output);
        s.output = nullptr;
    }
    CloseHandle(write);
    return s;
}

// Reads the child's output to its end, waits for it and returns its exit code (-1: did not end).
inline int Finish(Started& s, std::string& text, DWORD waitMs = 60000) {
    char buffer[4096];
    DWORD got = 0;
    while (s.output != nullptr && ReadFile(s.output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    if (s.output != nullptr) {
        CloseHandle(s.output);
        s.output = nullptr;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(s.info.hProcess, waitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(s.info.hProcess, &code);
    }
    CloseHandle(s.info.hProcess);
    CloseHandle(s.info.hThread);
    return static_cast<int>(code);
}

}  // namespace win32test
