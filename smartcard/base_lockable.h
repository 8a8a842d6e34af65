#pragma once
// A cross-process lock on a named mutex, with a reader/writer state kept per object.

#include <cstdint>

#include "platform/error.h"
#include "smartcard/os_utils.h"

namespace vivev::smartcard {

class CBaseLockable {
public:
    explicit CBaseLockable(LockPorts ports);
    CBaseLockable(const CBaseLockable&) = delete;
    CBaseLockable& operator=(const CBaseLockable&) = delete;

    // Creates or opens the named mutex; `timeout` (ms, kInfiniteWait for none) bounds Lock.
    // Throws MutexBad when this object already has its mutex.
    virtual void Create(const char* name, std::uint32_t timeout);
    // Closes the object; never throws.
    virtual ~CBaseLockable();
    // Waits for the mutex; MutexNotLocked when the wait time runs out, MutexBad on failure.
    virtual void Lock();
    virtual void Unlock();
    // Takes the lock and waits until no reader of this object is inside; held until Release.
    virtual void LockExclusive();
    // Counts one reader in, holding the lock only while counting.
    virtual void LockShared();
    // Leaves the writer or reader state entered by LockExclusive or LockShared.
    virtual void Release();
    // Releases the mutex if Lock holds it and closes the handle.
    virtual void Close();

    std::int32_t counter() const { return counter_; }
    vivev::platform::Handle handle() const { return handle_; }
    bool locked() const { return locked_ != 0; }
    std::uint32_t timeout() const { return timeout_; }

protected:
    void UnlockMutex();
    std::int32_t ReadCounter();

    LockPorts ports_;
    std::int32_t counter_ = 0;  // 0 free, n > 0 readers inside, -1 a writer inside
    vivev::platform::Handle handle_;
    std::uint8_t locked_ = 0;    // 1 while Lock holds the mutex
    std::uint32_t timeout_ = 0;  // wait time of Lock in ms
};

}  // namespace vivev::smartcard
