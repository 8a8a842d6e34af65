/*
 * Wraps the Win32 mutex, file-mapping and interlocked calls behind the named-objects port. Create
 * calls clear the last error first and pass the handle to Created, which also reports an object
 * that already existed; open calls go through Opened. A shared-memory handle is mapped with
 * mapView, and the view is released with unmapView and the handle with closeHandle.
 */
#include "platform/named_objects.h"

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// These create calls return null, not INVALID_HANDLE_VALUE, on failure. On success the last error
// tells whether an existing object was opened, so this must run straight after the create call,
// before anything else can change it.
NamedResult Created(HANDLE h) {
    if (h == nullptr) {
        return {kInvalidHandle, LastError()};
    }
    const DWORD e = GetLastError();
    return {ToPort(h), e == ERROR_ALREADY_EXISTS ? named_err::kAlreadyExists : err::kSuccess};
}

NamedResult Opened(HANDLE h) {
    if (h == nullptr) {
        return {kInvalidHandle, LastError()};
    }
    return {ToPort(h), err::kSuccess};
}

// The interlocked wrappers cast int32 pointers to LONG, which this keeps exact.
static_assert(sizeof(LONG) == sizeof(std::int32_t));

}  // namespace

Win32NamedObjects::Win32NamedObjects(std::string suffix) : suffix_(std::move(suffix)) {}

NamedResult Win32NamedObjects::createMutex(std::string_view name) {
    // Cleared so a stale code from an earlier call is not mistaken for ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    if (name.empty()) {
        // An empty name makes an unnamed mutex; no one is its initial owner.
        return Created(CreateMutexW(nullptr, FALSE, nullptr));
    }
    return Created(CreateMutexW(nullptr, FALSE, Wide(name).c_str()));
}

NamedResult Win32NamedObjects::openMutex(std::string_view name) {
    // Only the rights needed to wait on and release the mutex.
    return Opened(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Wide(name).c_str()));
}

// Abandoned still gives the caller ownership, but the previous owner ended without releasing, so
// the state it guards may be inconsistent; any other return, including WAIT_FAILED, is Failed.
WaitResult Win32NamedObjects::waitMutex(Handle mutex, std::uint32_t timeoutMs) {
    switch (WaitForSingleObject(ToNative(mutex), timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signaled;
        case WAIT_ABANDONED:
            return WaitResult::Abandoned;
        case WAIT_TIMEOUT:
            return WaitResult::Timeout;
        default:
            return WaitResult::Failed;
    }
}

ErrorCode Win32NamedObjects::releaseMutex(Handle mutex) {
    return ReleaseMutex(ToNative(mutex)) ? err::kSuccess : LastError();
}

NamedResult Win32NamedObjects::createSharedMemory(std::string_view name, std::size_t size) {
    SetLastError(ERROR_SUCCESS);
    // Split into high and low 32-bit halves: 0x100000010 becomes high 1, low 0x10.
    const auto size64 = static_cast<std::uint64_t>(size);
    // Backed by the paging file, so a new object starts zero-filled at its full size.
    return Created(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64),
                                      name.empty() ? nullptr : Wide(name).c_str()));
}

NamedResult Win32NamedObjects::openSharedMemory(std::string_view name) {
    return Opened(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Wide(name).c_str()));
}

MappedView Win32NamedObjects::mapView(Handle memory) {
    // Zero length maps the whole object.
    void* view = MapViewOfFile(ToNative(memory), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        return {nullptr, 0, LastError()};
    }
    MEMORY_BASIC_INFORMATION info{};
    // VirtualQuery gives the view's page-rounded size, which can exceed the size passed at
    // creation: a 100-byte object reports a full page. On failure the view is unmapped so it does
    // not leak.
    if (VirtualQuery(view, &info, sizeof info) == 0) {
        const ErrorCode e = LastError();
        UnmapViewOfFile(view);
        return {nullptr, 0, e};
    }
    return {view, info.RegionSize, err::kSuccess};
}

ErrorCode Win32NamedObjects::unmapView(void* address) {
    return UnmapViewOfFile(address) ? err::kSuccess : LastError();
}

ErrorCode Win32NamedObjects::closeHandle(Handle handle) {
    return CloseHandle(ToNative(handle)) ? err::kSuccess : LastError();
}

// Returns the incremented value; word must be 32-bit aligned.
std::int32_t Win32NamedObjects::interlockedIncrement(std::int32_t* word) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(word));
}

std::int32_t Win32NamedObjects::interlockedDecrement(std::int32_t* word) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(word));
}

// Returns the value word held before; the exchange happens only if that value equalled comparand.
std::int32_t Win32NamedObjects::interlockedCompareExchange(std::int32_t* word, std::int32_t exchange,
                                                           std::int32_t comparand) {
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(word), exchange, comparand);
}

std::int32_t Win32NamedObjects::interlockedExchange(std::int32_t* word, std::int32_t value) {
    return InterlockedExchange(reinterpret_cast<volatile LONG*>(word), value);
}

std::string Win32NamedObjects::sessionSuffix() {
    return suffix_;
}

}  // namespace vivev::platform::win32
