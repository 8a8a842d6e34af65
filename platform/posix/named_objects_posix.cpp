/*
 * Implements named mutexes and shared memory as POSIX shared-memory objects named "/vivev." plus a
 * kind and the escaped name. A new object is built under a temporary name and linked into place,
 * so others open it only complete, and an object not privately owned by this user is refused. A
 * named mutex is a recursive, robust, process-shared pthread mutex inside its object, mapped once
 * per file and kept mapped. Handles are numbers in objects_, which mutex_ guards together with
 * views_; mutex waits run outside that lock.
 */
#include "platform/posix/named_objects_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vivev::platform::posix {

namespace {

// Where the system keeps POSIX shared-memory objects as files; new objects are linked into place
// there so that they appear complete.
constexpr const char* kShmDir = "/dev/shm";
// removeObjects matches files by this prefix without its leading slash.
constexpr std::string_view kNamePrefix = "/vivev.";
// Leaves room under the file-name limit for the temporary prefix used while building an object.
constexpr std::size_t kMaxPosixName = 200;
constexpr std::uint32_t kMutexMagic = 0x6d747876;  // "vxtm": marks an initialised mutex object
constexpr std::uint32_t kMutexVersion = 1;
// Bounds the retries in openOrCreate while other processes keep winning the link race.
constexpr int kCreateAttempts = 100;

// Maps errno values to the platform's error codes; unlisted values become kGenFailure, and 0 gives
// kSuccess so a result code can be passed straight through.
ErrorCode fromErrno(int e) {
    switch (e) {
        case 0:
            return err::kSuccess;
        case ENOENT:
            return err::kFileNotFound;
        case EACCES:
        case EPERM:
        case ELOOP:  // a symbolic link planted under our name
            return err::kAccessDenied;
        case ENAMETOOLONG:
            return err::kInvalidName;
        case EINVAL:
            return err::kInvalidParameter;
        case ENOMEM:
        case ENOSPC:
        case EMFILE:
        case ENFILE:
            return err::kNotEnoughMemory;
        case EBADF:
            return err::kInvalidHandle;
        default:
            return err::kGenFailure;
    }
}

bool isPlain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Percent-escapes each byte outside isPlain as two upper-case hex digits, so a name can hold no
// slash: "a/b" becomes "a%2Fb".
std::string escape(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (isPlain(c)) {
            out += c;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string shmPath(const std::string& posixName) {
    return std::string(kShmDir) + posixName;
}

// The process id and a per-process counter keep temporary names apart; posixName "/vivev.mtx.Lock"
// in process 1234 gives "/vivev.tmp.1234.0.vivev.mtx.Lock".
std::string temporaryName(const std::string& posixName) {
    static std::atomic<unsigned> counter{0};
    // Ends with the final name so that removeObjects also finds leftovers of a crashed creator.
    return std::string(kNamePrefix) + "tmp." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + "." + posixName.substr(1);
}

// Another local user can create our names first (the folder is shared by all): an object is ours
// only when we own it, nobody else may open it, and it is a plain object, not a link elsewhere.
bool isOurs(int fd) {
    // A failed fstat also counts as not ours; the 077 bits are the group and other permissions.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

struct OpenResult {
    int fd = -1;
    bool existed = false;
    ErrorCode error = err::kSuccess;
};

// Opens the object `posixName`; when it is missing and `create` is set, builds it under a
// temporary name with `init` (which gives it its size and contents) and links it into place.
OpenResult openOrCreate(const std::string& posixName, bool create, const std::function<int(int)>& init) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // O_NOFOLLOW makes a planted symbolic link fail with ELOOP, reported as kAccessDenied.
        int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd >= 0) {
            if (!isOurs(fd)) {
                ::close(fd);
                return {-1, true, err::kAccessDenied};
            }
            return {fd, true, err::kSuccess};
        }
        // Only a missing object may be built, and only when creating; any other open error is
        // returned.
        if (errno != ENOENT || !create) {
            return {-1, false, fromErrno(errno)};
        }
        const std::string tmp = temporaryName(posixName);
        // O_EXCL and mode 0600 make the temporary object new and private to this user, so isOurs
        // accepts it.
        fd = ::shm_open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return {-1, false, fromErrno(errno)};
        }
        // init returns 0 or an errno value; on failure the temporary object is removed so no
        // half-built object stays behind.
        if (int e = init(fd); e != 0) {
            ::shm_unlink(tmp.c_str());
            ::close(fd);
            return {-1, false, fromErrno(e)};
        }
        // link fails with EEXIST rather than replace an existing object, so only one creator's
        // object takes the name; the temporary name goes either way, and the winner's descriptor
        // still refers to the linked object.
        const int linked = ::link(shmPath(tmp).c_str(), shmPath(posixName).c_str());
        // Saved at once because shm_unlink below may change errno.
        const int linkErrno = errno;
        ::shm_unlink(tmp.c_str());
        if (linked == 0) {
            return {fd, false, err::kSuccess};
        }
        ::close(fd);
        if (linkErrno != EEXIST) {
            return {-1, false, fromErrno(linkErrno)};
        }
        // Another process finished first: open its object.
    }
    // Reached only when all kCreateAttempts attempts ended with link finding the name taken.
    return {-1, false, err::kGenFailure};
}

}  // namespace

// Layout of a named mutex object; initMutex writes magic and version only after the mutex is
// initialised, and they are checked before a mapping is used.
struct PosixNamedObjects::SharedMutex {
    std::uint32_t magic;
    std::uint32_t version;
    pthread_mutex_t mutex;
};

struct PosixNamedObjects::Object {
    SharedMutex* mutex = nullptr;  // set for a mutex handle
    int fd = -1;                   // set for a shared-memory handle
};

namespace {

using SharedMutex = PosixNamedObjects::SharedMutex;

// The named mutexes this process has mapped, by file identity; never unmapped (see the header).
struct MappedMutexes {
    std::mutex lock;
    // Keyed by device and inode, so opening the same file again reuses one mapping instead of
    // adding another.
    std::map<std::pair<dev_t, ino_t>, SharedMutex*> byFile;
};

MappedMutexes& mappedMutexes() {
    static auto* mapped = new MappedMutexes;  // never destroyed: exit must not unmap a held mutex
    return *mapped;
}

// Builds a recursive mutex; a shared one is also robust, so a holder's death is reported to the
// next waiter, and process-shared. The first failing step's error is returned, and magic is set
// only on success.
int initMutex(SharedMutex* m, bool shared) {
    pthread_mutexattr_t attr;
    int e = pthread_mutexattr_init(&attr);
    if (e != 0) {
        return e;
    }
    e = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (e == 0 && shared) {
        e = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    }
    if (e == 0 && shared) {
        e = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    }
    if (e == 0) {
        e = pthread_mutex_init(&m->mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (e == 0) {
        m->version = kMutexVersion;
        m->magic = kMutexMagic;
    }
    return e;
}

}  // namespace

PosixNamedObjects::PosixNamedObjects() : PosixNamedObjects(userSessionSuffix()) {}

PosixNamedObjects::PosixNamedObjects(std::string sessionSuffix) : suffix_(std::move(sessionSuffix)) {}

// Closes the descriptors of remaining shared-memory handles and destroys the private mutexes;
// named mutex mappings stay, and views are left to unmapView.
PosixNamedObjects::~PosixNamedObjects() {
    for (auto& [handle, object] : objects_) {
        if (object.fd >= 0) {
            ::close(object.fd);
        }
    }
    for (auto& m : unnamedMutexes_) {
        pthread_mutex_destroy(&m->mutex);
    }
}

std::string PosixNamedObjects::userSessionSuffix() {
    return ".u" + std::to_string(::getuid());
}

// Returns an empty string when the name would exceed kMaxPosixName; kind "mtx" and name "Lock"
// give "/vivev.mtx.Lock".
std::string PosixNamedObjects::posixName(std::string_view kind, std::string_view name) {
    std::string out = std::string(kNamePrefix) + std::string(kind) + "." + escape(name);
    if (out.size() > kMaxPosixName) {
        return {};
    }
    return out;
}

// Unlinks each file in kShmDir whose name starts with "vivev." and ends with the escaped suffix,
// counting the unlinks that succeed; an unreadable directory yields 0.
int PosixNamedObjects::removeObjects(std::string_view suffix) {
    const std::string tail = escape(suffix);
    const std::string head = std::string(kNamePrefix).substr(1);
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kShmDir, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() >= head.size() + tail.size() && file.starts_with(head) && file.ends_with(tail)) {
            if (::shm_unlink(("/" + file).c_str()) == 0) {
                ++removed;
            }
        }
    }
    return removed;
}

// The caller must hold mutex_; handle values come from nextHandle_ in increasing order.
Handle PosixNamedObjects::addObject(Object object) {
    const std::uint64_t value = nextHandle_++;
    objects_.emplace(value, object);
    return Handle{value};
}

NamedResult PosixNamedObjects::openOrCreateMutex(std::string_view name, bool create) {
    // An empty name means a private mutex: it can only be created, is neither robust nor
    // process-shared, and stays in unnamedMutexes_ until this object is destroyed.
    if (name.empty()) {
        if (!create) {
            return {kInvalidHandle, err::kInvalidName};
        }
        auto m = std::make_unique<SharedMutex>();
        if (int e = initMutex(m.get(), false); e != 0) {
            return {kInvalidHandle, fromErrno(e)};
        }
        std::lock_guard lock(mutex_);
        SharedMutex* raw = m.get();
        unnamedMutexes_.push_back(std::move(m));
        return {addObject({raw, -1}), err::kSuccess};
    }
    const std::string pname = posixName("mtx", name);
    if (pname.empty()) {
        return {kInvalidHandle, err::kInvalidName};
    }
    // ftruncate first gives the new object its size, zero-filled; the mapping exists only to
    // initialise the mutex.
    const OpenResult opened = openOrCreate(pname, create, [](int fd) {
        if (::ftruncate(fd, sizeof(SharedMutex)) != 0) {
            return errno;
        }
        void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            return errno;
        }
        const int e = initMutex(static_cast<SharedMutex*>(p), true);
        ::munmap(p, sizeof(SharedMutex));
        return e;
    });
    if (opened.fd < 0) {
        return {kInvalidHandle, opened.error};
    }
    SharedMutex* m = nullptr;
    ErrorCode failure = err::kSuccess;
    struct stat st {};
    // An object smaller than a SharedMutex cannot hold one, so it is refused before mapping.
    if (::fstat(opened.fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(SharedMutex)) {
        failure = err::kInvalidHandle;
    } else {
        MappedMutexes& mapped = mappedMutexes();
        std::lock_guard lock(mapped.lock);
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        if (auto it = mapped.byFile.find(key); it != mapped.byFile.end()) {
            m = it->second;
        } else {
            void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, opened.fd, 0);
            if (p == MAP_FAILED) {
                failure = fromErrno(errno);
            } else if (static_cast<SharedMutex*>(p)->magic != kMutexMagic ||
                       static_cast<SharedMutex*>(p)->version != kMutexVersion) {
                // Some other object under our name: refuse it rather than lock garbage.
                ::munmap(p, sizeof(SharedMutex));
                failure = err::kInvalidHandle;
            } else {
                m = static_cast<SharedMutex*>(p);
                mapped.byFile.emplace(key, m);
            }
        }
    }
    ::close(opened.fd);
    if (m == nullptr) {
        return {kInvalidHandle, failure};
    }
    std::lock_guard lock(mutex_);
    // kAlreadyExists only when creating found an existing object; openMutex reports success.
    const ErrorCode error = (opened.existed && create) ? named_err::kAlreadyExists : err::kSuccess;
    return {addObject({m, -1}), error};
}

NamedResult PosixNamedObjects::createMutex(std::string_view name) {
    return openOrCreateMutex(name, true);
}

NamedResult PosixNamedObjects::openMutex(std::string_view name) {
    return openOrCreateMutex(name, false);
}

WaitResult PosixNamedObjects::waitMutex(Handle mutex, std::uint32_t timeoutMs) {
    // The pointer is taken under mutex_ and the wait runs outside it, so a long wait does not
    // block other calls on this object.
    pthread_mutex_t* m = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(mutex.value);
        if (it == objects_.end() || it->second.mutex == nullptr) {
            return WaitResult::Failed;
        }
        m = &it->second.mutex->mutex;
    }
    int e = 0;
    // kInfiniteWait blocks, 0 only tries (a busy mutex gives EBUSY, reported as Timeout), and any
    // other value waits until a deadline.
    if (timeoutMs == kInfiniteWait) {
        e = pthread_mutex_lock(m);
    } else if (timeoutMs == 0) {
        e = pthread_mutex_trylock(m);
    } else {
        // The deadline is on the monotonic clock, so wall-clock changes do not move it; 2500 ms
        // from 10 s 700000000 ns sums to 12 s 1200000000 ns, carried to 13 s 200000000 ns.
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        e = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
    }
    switch (e) {
        case 0:
            return WaitResult::Signaled;
        case EOWNERDEAD:
            // The holder died: we own it now; mark it usable again and tell the caller.
            if (pthread_mutex_consistent(m) != 0) {
                // The mutex cannot be made consistent, so the hold just gained is given back
                // before failing.
                pthread_mutex_unlock(m);
                return WaitResult::Failed;
            }
            return WaitResult::Abandoned;
        case EBUSY:
        case ETIMEDOUT:
            return WaitResult::Timeout;
        default:
            return WaitResult::Failed;
    }
}

ErrorCode PosixNamedObjects::releaseMutex(Handle mutex) {
    pthread_mutex_t* m = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(mutex.value);
        if (it == objects_.end() || it->second.mutex == nullptr) {
            return err::kInvalidHandle;
        }
        m = &it->second.mutex->mutex;
    }
    const int e = pthread_mutex_unlock(m);
    // A recursive mutex reports EPERM when the calling thread does not hold it.
    if (e == EPERM) {
        return named_err::kNotOwner;
    }
    return fromErrno(e);
}

NamedResult PosixNamedObjects::openOrCreateMemory(std::string_view name, std::size_t size, bool create) {
    if (name.empty() || (create && size == 0)) {
        return {kInvalidHandle, err::kInvalidParameter};
    }
    const std::string pname = posixName("shm", name);
    if (pname.empty()) {
        return {kInvalidHandle, err::kInvalidName};
    }
    const OpenResult opened = openOrCreate(
        pname, create, [size](int fd) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno; });
    if (opened.fd < 0) {
        return {kInvalidHandle, opened.error};
    }
    std::lock_guard lock(mutex_);
    const ErrorCode error = (opened.existed && create) ? named_err::kAlreadyExists : err::kSuccess;
    return {addObject({nullptr, opened.fd}), error};
}

NamedResult PosixNamedObjects::createSharedMemory(std::string_view name, std::size_t size) {
    return openOrCreateMemory(name, size, true);
}

NamedResult PosixNamedObjects::openSharedMemory(std::string_view name) {
    return openOrCreateMemory(name, 0, false);
}

MappedView PosixNamedObjects::mapView(Handle memory) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(memory.value);
    if (it == objects_.end() || it->second.fd < 0) {
        return {nullptr, 0, err::kInvalidHandle};
    }
    struct stat st {};
    if (::fstat(it->second.fd, &st) != 0) {
        return {nullptr, 0, fromErrno(errno)};
    }
    // The size is read from the object each time, so the view covers all of it; an object of size
    // 0 cannot be mapped.
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        return {nullptr, 0, err::kInvalidData};
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second.fd, 0);
    if (p == MAP_FAILED) {
        return {nullptr, 0, fromErrno(errno)};
    }
    // Recorded by address so unmapView can find the length munmap needs.
    views_.emplace(p, size);
    return {p, size, err::kSuccess};
}

ErrorCode PosixNamedObjects::unmapView(void* address) {
    std::lock_guard lock(mutex_);
    auto it = views_.find(address);
    if (it == views_.end()) {
        return err::kInvalidParameter;
    }
    const int rc = ::munmap(it->first, it->second);
    // The record goes even when munmap fails, so unmapping the address again gives
    // kInvalidParameter.
    views_.erase(it);
    return rc == 0 ? err::kSuccess : fromErrno(errno);
}

ErrorCode PosixNamedObjects::closeHandle(Handle handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle.value);
    if (it == objects_.end()) {
        return err::kInvalidHandle;
    }
    // A mutex mapping stays: the mutex may still be held, and other handles may share it.
    if (it->second.fd >= 0) {
        ::close(it->second.fd);
    }
    objects_.erase(it);
    return err::kSuccess;
}

std::int32_t PosixNamedObjects::interlockedIncrement(std::int32_t* word) {
    // fetch_add returns the old value, so adding 1 gives the new one: a word of 5 becomes 6 and 6
    // is returned.
    return std::atomic_ref<std::int32_t>(*word).fetch_add(1) + 1;
}

std::int32_t PosixNamedObjects::interlockedDecrement(std::int32_t* word) {
    return std::atomic_ref<std::int32_t>(*word).fetch_sub(1) - 1;
}

std::int32_t PosixNamedObjects::interlockedCompareExchange(std::int32_t* word, std::int32_t exchange,
                                                           std::int32_t comparand) {
    // On failure compare_exchange_strong writes the current value into comparand; on success
    // comparand already equals it, so either way it holds the old value.
    std::atomic_ref<std::int32_t>(*word).compare_exchange_strong(comparand, exchange);
    return comparand;
}

std::int32_t PosixNamedObjects::interlockedExchange(std::int32_t* word, std::int32_t value) {
    return std::atomic_ref<std::int32_t>(*word).exchange(value);
}

std::string PosixNamedObjects::sessionSuffix() {
    return suffix_;
}

}  // namespace vivev::platform::posix
