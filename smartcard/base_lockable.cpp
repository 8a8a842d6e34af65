#include "smartcard/base_lockable.h"

namespace vivev::smartcard {

namespace {
constexpr std::int32_t kWriterInside = -1;
constexpr std::uint32_t kDrainPollMs = 1;
}  // namespace

CBaseLockable::CBaseLockable(LockPorts ports) : ports_(ports) {}

CBaseLockable::~CBaseLockable() {
    try {
        CBaseLockable::Close();
    } catch (...) {
        // A destructor must not throw; the handle is closed either way.
    }
}

void CBaseLockable::Create(const char* name, std::uint32_t timeout) {
    if (handle_.valid()) {
        throw COsUtils::MutexBad();
    }
    timeout_ = timeout;
    counter_ = 0;
    handle_ = CreateNamedMutex(ports_, name);
}

void CBaseLockable::Lock() {
    switch (ports_.objects.waitMutex(handle_, timeout_)) {
        case platform::WaitResult::Signaled:
        case platform::WaitResult::Abandoned:
            locked_ = 1;
            return;
        case platform::WaitResult::Timeout:
            throw COsUtils::MutexNotLocked();
        case platform::WaitResult::Failed:
            break;
    }
    throw COsUtils::MutexBad();
}

void CBaseLockable::UnlockMutex() {
    if (ports_.objects.releaseMutex(handle_) != platform::err::kSuccess) {
        throw COsUtils::MutexBad();
    }
    locked_ = 0;
}

void CBaseLockable::Unlock() {
    UnlockMutex();
}

std::int32_t CBaseLockable::ReadCounter() {
    // Readers of other threads change the counter atomically; read it the same way.
    return ports_.objects.interlockedCompareExchange(&counter_, 0, 0);
}

void CBaseLockable::LockExclusive() {
    Lock();
    while (ReadCounter() != 0) {
        ports_.system.sleep(kDrainPollMs);
    }
    ports_.objects.interlockedExchange(&counter_, kWriterInside);
}

void CBaseLockable::LockShared() {
    Lock();
    FetchAndIncrement(ports_, &counter_);
    Unlock();
}

void CBaseLockable::Release() {
    if (ReadCounter() == kWriterInside) {
        ports_.objects.interlockedExchange(&counter_, 0);
        Unlock();
        return;
    }
    if (FetchAndDecrement(ports_, &counter_) < 0) {
        // Nobody was inside: undo, so the object does not look as if a writer held it.
        FetchAndIncrement(ports_, &counter_);
        throw COsUtils::GeneralError();
    }
}

void CBaseLockable::Close() {
    if (locked_ != 0) {
        try {
            // Only Lock of this class sets the flag, so release its mutex whatever Unlock a
            // derived class has.
            UnlockMutex();
        } catch (...) {
            ports_.objects.closeHandle(handle_);
            handle_ = platform::kInvalidHandle;
            locked_ = 0;
            throw;
        }
    }
    if (handle_.valid()) {
        const platform::ErrorCode e = ports_.objects.closeHandle(handle_);
        handle_ = platform::kInvalidHandle;
        if (e != platform::err::kSuccess) {
            throw COsUtils::GeneralError();
        }
    }
}

}  // namespace vivev::smartcard
