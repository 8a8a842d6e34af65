/*
 * Builds the lock layer's named mutexes and shared lock table on the named-object port, and wraps
 * its interlocked operations. Every name goes through LockObjectName, so each object carries the
 * prefix and the session suffix. Failures become COsUtils exceptions: access denied becomes
 * ObjectRefused, anything else GeneralError.
 */
#include "smartcard/os_utils.h"

#include "smartcard/device_lock_table.h"

namespace vivev::smartcard {

namespace {

// ObjectRefused derives from GeneralError, so a handler for GeneralError also catches a refusal.
[[noreturn]] void ThrowFor(platform::ErrorCode error) {
    if (error == platform::err::kAccessDenied) {
        throw COsUtils::ObjectRefused();
    }
    throw COsUtils::GeneralError();
}

}  // namespace

std::string LockObjectName(LockPorts ports, std::string_view name) {
    std::string full(kLockObjectPrefix);
    full += name;
    full += ports.objects.sessionSuffix();
    return full;
}

platform::Handle CreateNamedMutex(LockPorts ports, const char* name) {
    if (name == nullptr) {
        // With a null name the mutex is unnamed, so there is nothing to open if creation fails.
        const platform::NamedResult r = ports.objects.createMutex({});
        if (!r.handle.valid()) {
            throw COsUtils::GeneralError();
        }
        return r.handle;
    }
    const std::string full = LockObjectName(ports, name);
    platform::NamedResult r = ports.objects.createMutex(full);
    // Any creation failure except access denied leads to one open of the same name; access denied
    // is reported at once, without the open.
    if (!r.handle.valid() && r.error != platform::err::kAccessDenied) {
        r = ports.objects.openMutex(full);
    }
    if (!r.handle.valid()) {
        ThrowFor(r.error);
    }
    return r.handle;
}

platform::Handle OpenDeviceLockTable(LockPorts ports, const char* name, bool& created) {
    created = false;
    if (name == nullptr) {
        throw COsUtils::GeneralError();
    }
    const std::string full = LockObjectName(ports, name);
    // Opening comes first so that an existing table is reused; creation is tried only when the
    // open fails for a reason other than access denied.
    platform::NamedResult r = ports.objects.openSharedMemory(full);
    if (r.handle.valid()) {
        return r.handle;
    }
    if (r.error == platform::err::kAccessDenied) {
        ThrowFor(r.error);
    }
    r = ports.objects.createSharedMemory(full, sizeof(DeviceLockTable));
    if (!r.handle.valid()) {
        ThrowFor(r.error);
    }
    // Someone may have made it between the two calls; then it is theirs to initialise.
    created = r.error != platform::named_err::kAlreadyExists;
    return r.handle;
}

std::int32_t FetchAndIncrement(LockPorts ports, std::int32_t* word) {
    return ports.objects.interlockedIncrement(word);
}

std::int32_t FetchAndDecrement(LockPorts ports, std::int32_t* word) {
    return ports.objects.interlockedDecrement(word);
}

// Example: a word of 0 becomes 1 and 0 is returned, so the caller now holds it; a word of 1 is
// left alone and 1 is returned.
std::int32_t TestAndSet(LockPorts ports, std::int32_t* word) {
    return ports.objects.interlockedCompareExchange(word, 1, 0);
}

}  // namespace vivev::smartcard
