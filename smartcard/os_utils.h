#pragma once
// The lock layer's exceptions, object names and the named-object helpers beneath the lock classes.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/named_objects.h"
#include "platform/system.h"

namespace vivev::smartcard {

// The lock layer reports every failure by type alone; the exceptions carry no text or code.
class COsUtils {
public:
    // Waiting on or releasing a mutex failed, or a lock object was created twice.
    class MutexBad : public std::exception {
    public:
        const char* what() const noexcept override { return "COsUtils::MutexBad"; }
    };
    // A wait with a time limit ran out.
    class MutexNotLocked : public std::exception {
    public:
        const char* what() const noexcept override { return "COsUtils::MutexNotLocked"; }
    };
    // Any other failure of an operating-system call.
    class GeneralError : public std::exception {
    public:
        const char* what() const noexcept override { return "COsUtils::GeneralError"; }
    };
    // A lock object under our name that is not ours (another user made it, or it is open to others):
    // refused, since whoever controls it could hold our devices or jam them.
    class ObjectRefused : public GeneralError {
    public:
        const char* what() const noexcept override { return "COsUtils::ObjectRefused"; }
    };
};

// Told about once a second while a lock is being waited for, so that a person sees why nothing
// happens.
class ILockWaitNotice {
public:
    virtual ~ILockWaitNotice() = default;
    virtual void Waiting(char letter, std::uint32_t waitedMs) = 0;
};

// The ports the locks run on: named objects, and the system port for every sleep.
struct LockPorts {
    vivev::platform::INamedObjects& objects;
    vivev::platform::ISystem& system;
    ILockWaitNotice* notice = nullptr;
};

// Every object name of this layer starts with this prefix and ends with the session suffix, so
// other programs using the same names in the same session share the objects.
inline constexpr std::string_view kLockObjectPrefix = "Local\\UVO>";
// The shared table of per-drive lock words.
inline constexpr std::string_view kDeviceLockTableName = "UVO_HID_DEVICE_LOCKS_SM";
// Per-drive mutex name: this prefix plus the drive letter.
inline constexpr std::string_view kDriveLockPrefix = "UVOHidLock_";

// Full object name: prefix + name + session suffix.
std::string LockObjectName(LockPorts ports, std::string_view name);

// Creates or opens the named mutex (a mutex of this process alone for a null name).
// Throws COsUtils::GeneralError when neither works.
vivev::platform::Handle CreateNamedMutex(LockPorts ports, const char* name);

// Opens the shared lock table `name`, or creates it (120 bytes, zero-filled) when there is none;
// `created` tells whether this call made it. Throws COsUtils::GeneralError on failure.
vivev::platform::Handle OpenDeviceLockTable(LockPorts ports, const char* name, bool& created);

// Atomic counter operations on a word that may lie in shared memory.
std::int32_t FetchAndIncrement(LockPorts ports, std::int32_t* word);  // returns the new value
std::int32_t FetchAndDecrement(LockPorts ports, std::int32_t* word);  // returns the new value
std::int32_t TestAndSet(LockPorts ports, std::int32_t* word);  // sets 1 if it was 0; returns the old value

}  // namespace vivev::smartcard
