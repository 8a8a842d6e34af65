#pragma once
// Named mutexes and shared memory between processes of one user, on POSIX shared memory.
//
// Name mapping. Object names arrive in the form the core uses on every platform, for example
// "Local\UVO>UVOHidLock_E" followed by the session suffix. Each is turned into a POSIX shared-memory
// name deterministically:
//     "/vivev." + kind + "." + escaped name
// where kind is "mtx" for a mutex and "shm" for shared memory (so a mutex and a shared table may
// share a name), and the escaping keeps A-Z a-z 0-9 '_' '-' '.' and writes every other byte as
// '%' plus two upper-case hex digits ("Local\UVO>" becomes "Local%5CUVO%3E"). The escaping is
// one-to-one, so distinct names never meet. Names longer than the file-name limit are refused.
//
// Session scope. The session suffix is "." + "u" + the real user id (".u1000"), so each user has
// its own set of objects, as each Windows session does; objects are created with mode 0600. A test
// passes its own suffix to get objects no other process uses, and removes them with removeObjects.
//
// A named mutex is a robust, process-shared, recursive pthread mutex living in its own small
// shared-memory object. When a holder dies the next waiter gets WaitResult::Abandoned and the
// mutex is made consistent again. A new object (mutex or memory) is built under a temporary name
// and linked into place only once it is complete, so an opener never sees a half-made one.
//
// Objects outlive the processes that use them (until removed or the machine restarts). A process
// maps each named mutex once, shared by all adapters, and never unmaps it: the kernel finds the
// robust mutexes a dying thread holds through their mapped addresses, so a mapping must outlive
// every holder, including an adapter destroyed while its mutex is held, up to process exit.
// An unnamed mutex is private to the process and is not robust; it is freed with its adapter.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/named_objects.h"

namespace vivev::platform::posix {

class PosixNamedObjects final : public INamedObjects {
public:
    // Objects scoped to the calling user.
    PosixNamedObjects();
    // Objects scoped by `sessionSuffix` instead (tests use a suffix of their own).
    explicit PosixNamedObjects(std::string sessionSuffix);
    ~PosixNamedObjects() override;

    PosixNamedObjects(const PosixNamedObjects&) = delete;
    PosixNamedObjects& operator=(const PosixNamedObjects&) = delete;

    NamedResult createMutex(std::string_view name) override;
    NamedResult openMutex(std::string_view name) override;
    WaitResult waitMutex(Handle mutex, std::uint32_t timeoutMs) override;
    ErrorCode releaseMutex(Handle mutex) override;

    NamedResult createSharedMemory(std::string_view name, std::size_t size) override;
    NamedResult openSharedMemory(std::string_view name) override;
    MappedView mapView(Handle memory) override;
    ErrorCode unmapView(void* address) override;

    ErrorCode closeHandle(Handle handle) override;

    std::int32_t interlockedIncrement(std::int32_t* word) override;
    std::int32_t interlockedDecrement(std::int32_t* word) override;
    std::int32_t interlockedCompareExchange(std::int32_t* word, std::int32_t exchange,
                                            std::int32_t comparand) override;
    std::int32_t interlockedExchange(std::int32_t* word, std::int32_t value) override;

    std::string sessionSuffix() override;

    // The suffix of the calling user's scope: ".u" + real user id.
    static std::string userSessionSuffix();
    // The POSIX name an object gets; `kind` is "mtx" or "shm". Empty when the name is too long.
    static std::string posixName(std::string_view kind, std::string_view name);
    // Removes every object (and leftover temporary) whose name ends with `suffix`, of any process.
    // Returns how many were removed.
    static int removeObjects(std::string_view suffix);

    struct SharedMutex;

private:
    struct Object;

    NamedResult openOrCreateMutex(std::string_view name, bool create);
    NamedResult openOrCreateMemory(std::string_view name, std::size_t size, bool create);
    Handle addObject(Object object);

    std::string suffix_;
    std::mutex mutex_;  // guards the tables below
    std::uint64_t nextHandle_ = 1;
    std::unordered_map<std::uint64_t, Object> objects_;
    std::vector<std::unique_ptr<SharedMutex>> unnamedMutexes_;
    std::map<void*, std::size_t> views_;
};

}  // namespace vivev::platform::posix
