#pragma once
// One window program per session: a named mutex held for the process lifetime; a second start
// brings the first instance's window forward and ends.

#include <windows.h>

#include <cstdint>
#include <string>

namespace vivev::win32 {

inline constexpr wchar_t kInstanceMutexName[] = L"GlobalMutexTessoraVivev";

// How long a second start looks for the first window: it may still be starting.
inline constexpr std::uint32_t kActivateAttempts = 1000;
inline constexpr std::uint32_t kActivatePauseMs = 500;

class SingleInstance {
public:
    explicit SingleInstance(const wchar_t* mutexName = kInstanceMutexName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // This process is the first instance and goes on.
    bool first() const { return mutex_ != nullptr && error_ == ERROR_SUCCESS; }
    // Another instance holds the mutex: bring its window forward and end.
    bool alreadyRunning() const { return error_ == ERROR_ALREADY_EXISTS; }

private:
    HANDLE mutex_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// Brings the top-level window titled `title` forward; false when none appeared within the attempts.
bool ActivateRunningInstance(const std::wstring& title, std::uint32_t attempts = kActivateAttempts,
                             std::uint32_t pauseMs = kActivatePauseMs);

}  // namespace vivev::win32
