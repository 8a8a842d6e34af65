#pragma once
// Named kernel objects shared between processes: named mutexes, named shared memory and the
// interlocked operations on words inside it. Calls report failure the way the operating-system
// calls they stand for do: an invalid handle or result plus an error code, never an exception.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vivev::platform {

// Error numbers only the named-object calls report (values of the calls they stand for).
namespace named_err {
// A create call opened an object that already existed; the handle is valid.
inline constexpr ErrorCode kAlreadyExists = 183;
// A mutex was released by a thread that does not hold it.
inline constexpr ErrorCode kNotOwner = 288;
}  // namespace named_err

// Wait time meaning "wait until the mutex is obtained".
inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFFu;

// Outcome of a wait, with the values of the wait call it stands for.
enum class WaitResult : std::uint32_t {
    Signaled = 0x00000000u,   // the caller now holds the mutex
    Abandoned = 0x00000080u,  // the caller holds it; the previous holder died while holding it
    Timeout = 0x00000102u,    // not obtained within the wait time
    Failed = 0xFFFFFFFFu,     // bad handle or the mutex can no longer be used
};

// A handle plus the error code of the call that produced it. On success `error` is kSuccess or,
// for a create call that found the object already there, named_err::kAlreadyExists.
struct NamedResult {
    Handle handle;
    ErrorCode error = err::kSuccess;
};

// A mapped view of a shared-memory object, null on failure.
struct MappedView {
    void* address = nullptr;
    std::size_t size = 0;
    ErrorCode error = err::kSuccess;
};

class INamedObjects {
public:
    virtual ~INamedObjects() = default;

    // Creates the named mutex, not owned, or opens it when it exists (error kAlreadyExists).
    // An empty name creates a mutex private to this process. A mutex may be taken again by the
    // thread that holds it; each wait is matched by one release.
    virtual NamedResult createMutex(std::string_view name) = 0;
    // Opens an existing named mutex; kFileNotFound when there is none.
    virtual NamedResult openMutex(std::string_view name) = 0;
    // Waits up to `timeoutMs` (kInfiniteWait: forever; 0: just tries) for the mutex.
    virtual WaitResult waitMutex(Handle mutex, std::uint32_t timeoutMs) = 0;
    // Releases one hold of the calling thread; named_err::kNotOwner when it holds none.
    virtual ErrorCode releaseMutex(Handle mutex) = 0;

    // Creates a zero-filled shared-memory object of `size` bytes, or opens it when it exists
    // (error kAlreadyExists; the existing size is kept). A new object is visible to other
    // processes only once it has its full size.
    virtual NamedResult createSharedMemory(std::string_view name, std::size_t size) = 0;
    // Opens an existing shared-memory object; kFileNotFound when there is none.
    virtual NamedResult openSharedMemory(std::string_view name) = 0;
    // Maps the whole object for reading and writing. The view stays valid after the handle is
    // closed, until unmapView.
    virtual MappedView mapView(Handle memory) = 0;
    virtual ErrorCode unmapView(void* address) = 0;

    // Closes a mutex or shared-memory handle. Closing does not release a held mutex.
    virtual ErrorCode closeHandle(Handle handle) = 0;

    // Atomic operations on a 4-byte aligned word, also when the word lies in shared memory.
    virtual std::int32_t interlockedIncrement(std::int32_t* word) = 0;  // returns the new value
    virtual std::int32_t interlockedDecrement(std::int32_t* word) = 0;  // returns the new value
    // Stores `exchange` if the word equals `comparand`; returns the old value.
    virtual std::int32_t interlockedCompareExchange(std::int32_t* word, std::int32_t exchange,
                                                    std::int32_t comparand) = 0;
    // Stores `value`; returns the old value.
    virtual std::int32_t interlockedExchange(std::int32_t* word, std::int32_t value) = 0;

    // Text appended to every object name so that objects are shared within the user's session
    // only; may be empty.
    virtual std::string sessionSuffix() = 0;
};

}  // namespace vivev::platform
