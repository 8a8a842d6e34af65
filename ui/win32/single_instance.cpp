/*
 * Holds a named mutex for the object's lifetime and finds an already running instance's window by
 * its exact title.
 */
#include "ui/win32/single_instance.h"

namespace vivev::win32 {

SingleInstance::SingleInstance(const wchar_t* mutexName) {
    // The mutex is created already owned; when it exists, a handle still comes back with
    // ERROR_ALREADY_EXISTS, so first() is false and alreadyRunning() true.
    mutex_ = CreateMutexW(nullptr, TRUE, mutexName);
    // Any failure other than "already exists" ends start-up without a window.
    error_ = mutex_ != nullptr ? GetLastError()
                               : (GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_HANDLE);
}

SingleInstance::~SingleInstance() {
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
    }
}

// With the defaults, the search lasts up to about 500 seconds; zero attempts returns false at
// once.
bool ActivateRunningInstance(const std::wstring& title, std::uint32_t attempts, std::uint32_t pauseMs) {
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (HWND window = FindWindowW(nullptr, title.c_str()); window != nullptr) {
            if (IsIconic(window)) {
                ShowWindow(window, SW_RESTORE);
            }
            SetForegroundWindow(window);
            return true;
        }
        Sleep(pauseMs);
    }
    return false;
}

}  // namespace vivev::win32
