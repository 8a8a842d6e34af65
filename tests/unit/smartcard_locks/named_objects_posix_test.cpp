// The POSIX named-object adapter: naming, create/open results, mutex ownership across threads and
// processes, shared memory and the interlocked words.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "lock_test_support.h"
#include "tests/support/second_user.h"

namespace {

using namespace vivev::platform;
using locktest::ForkChild;
using locktest::PosixNamedObjects;
using locktest::WaitChild;

class NamedObjectsTest : public locktest::ScopedObjectsTest {
protected:
    // This builds the same full name LockObjectName would give, so the tests reach the objects the
    // locks use.
    std::string name(std::string_view base) { return "Local\\UVO>" + std::string(base) + suffix_; }
};

TEST(PosixNameMapping, EscapesEveryByteOutsideThePlainSetOneToOne) {
    // '\\' becomes %5C and '>' becomes %3E. Letters, digits, '_' and '.' pass through, after the
    // "/vivev." prefix and the kind.
    EXPECT_EQ(PosixNamedObjects::posixName("mtx", "Local\\UVO>UVOHidLock_E.u1000"),
              "/vivev.mtx.Local%5CUVO%3EUVOHidLock_E.u1000");
    EXPECT_EQ(PosixNamedObjects::posixName("shm", "a/b c"), "/vivev.shm.a%2Fb%20c");
    // '%' itself is escaped, so an escaped-looking name cannot meet a real one.
    EXPECT_NE(PosixNamedObjects::posixName("mtx", "a%5C"), PosixNamedObjects::posixName("mtx", "a\\"));
    // A 300-byte name maps to an empty string, which createMutex reports as kInvalidName.
    EXPECT_EQ(PosixNamedObjects::posixName("mtx", std::string(300, 'x')), "");
}

TEST_F(NamedObjectsTest, CreateReportsAnExistingObjectAndOpenFindsOnlyExistingOnes) {
    EXPECT_EQ(objects_.openMutex(name("M")).error, err::kFileNotFound);
    EXPECT_EQ(objects_.openSharedMemory(name("S")).error, err::kFileNotFound);

    const NamedResult m1 = objects_.createMutex(name("M"));
    ASSERT_TRUE(m1.handle.valid());
    EXPECT_EQ(m1.error, err::kSuccess);
    const NamedResult m2 = objects_.createMutex(name("M"));
    ASSERT_TRUE(m2.handle.valid());
    // A second create still returns a usable handle to the existing mutex, with kAlreadyExists as
    // the result code.
    EXPECT_EQ(m2.error, named_err::kAlreadyExists);
    EXPECT_TRUE(objects_.openMutex(name("M")).handle.valid());

    const NamedResult s1 = objects_.createSharedMemory(name("S"), 120);
    ASSERT_TRUE(s1.handle.valid());
    EXPECT_EQ(s1.error, err::kSuccess);
    const NamedResult s2 = objects_.createSharedMemory(name("S"), 4096);
    EXPECT_EQ(s2.error, named_err::kAlreadyExists);

    const MappedView v1 = objects_.mapView(s1.handle);
    const MappedView v2 = objects_.mapView(s2.handle);
    ASSERT_NE(v1.address, nullptr);
    ASSERT_NE(v2.address, nullptr);
    // Creating S again with 4096 bytes opens the existing object and keeps its 120-byte size.
    EXPECT_EQ(v2.size, 120u);  // the existing size is kept
    static const std::uint8_t zeros[120] = {};
    EXPECT_EQ(std::memcmp(v1.address, zeros, sizeof zeros), 0);
    static_cast<char*>(v1.address)[7] = 'x';
    // A byte written through one view shows in the other, so both views map the same object.
    EXPECT_EQ(static_cast<char*>(v2.address)[7], 'x');
    EXPECT_EQ(objects_.unmapView(v1.address), err::kSuccess);
    // Unmapping the same address twice is refused, so the adapter keeps track of the views it
    // handed out.
    EXPECT_EQ(objects_.unmapView(v1.address), err::kInvalidParameter);
    EXPECT_EQ(objects_.unmapView(v2.address), err::kSuccess);
}

TEST_F(NamedObjectsTest, BadHandlesAndBadArgumentsFailWithoutThrowing) {
    const Handle bogus{12345};
    // Every call on this handle returns Failed, kInvalidHandle or a null address instead of
    // throwing.
    EXPECT_EQ(objects_.waitMutex(bogus, 0), WaitResult::Failed);
    EXPECT_EQ(objects_.releaseMutex(bogus), err::kInvalidHandle);
    EXPECT_EQ(objects_.mapView(bogus).address, nullptr);
    EXPECT_EQ(objects_.closeHandle(bogus), err::kInvalidHandle);
    EXPECT_EQ(objects_.createSharedMemory(name("Z"), 0).error, err::kInvalidParameter);
    EXPECT_EQ(objects_.createMutex(std::string(300, 'y')).error, err::kInvalidName);
    // A shared-memory handle is not a mutex.
    const NamedResult s = objects_.createSharedMemory(name("S"), 16);
    EXPECT_EQ(objects_.waitMutex(s.handle, 0), WaitResult::Failed);
}

TEST_F(NamedObjectsTest, MutexIsRecursiveForItsHolderAndExcludesOtherThreads) {
    const Handle m = objects_.createMutex(name("M")).handle;
    ASSERT_EQ(objects_.waitMutex(m, kInfiniteWait), WaitResult::Signaled);
    // The holder's second wait succeeds at once with timeout 0, and takes a second release below.
    ASSERT_EQ(objects_.waitMutex(m, 0), WaitResult::Signaled);

    WaitResult other = WaitResult::Failed;
    ErrorCode otherRelease = err::kSuccess;
    std::thread([&] {
        other = objects_.waitMutex(m, 20);
        // Another thread times out after 20 ms and is not the owner, so it cannot release the
        // mutex.
        otherRelease = objects_.releaseMutex(m);
    }).join();
    EXPECT_EQ(other, WaitResult::Timeout);
    EXPECT_EQ(otherRelease, named_err::kNotOwner);

    EXPECT_EQ(objects_.releaseMutex(m), err::kSuccess);
    EXPECT_EQ(objects_.releaseMutex(m), err::kSuccess);
    // Two waits need two releases; a third finds no ownership left.
    EXPECT_EQ(objects_.releaseMutex(m), named_err::kNotOwner);
    std::thread([&] {
        other = objects_.waitMutex(m, 0);
        objects_.releaseMutex(m);
    }).join();
    EXPECT_EQ(other, WaitResult::Signaled);
}

TEST_F(NamedObjectsTest, UnnamedMutexesAreDistinct) {
    const Handle a = objects_.createMutex("").handle;
    // An empty name makes a new unnamed mutex on each call, so holding `a` does not block `b`.
    const Handle b = objects_.createMutex("").handle;
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    ASSERT_EQ(objects_.waitMutex(a, 0), WaitResult::Signaled);
    WaitResult other = WaitResult::Failed;
    std::thread([&] {
        other = objects_.waitMutex(b, 0);
        objects_.releaseMutex(b);
    }).join();
    EXPECT_EQ(other, WaitResult::Signaled);
    EXPECT_EQ(objects_.releaseMutex(a), err::kSuccess);
}

TEST_F(NamedObjectsTest, MutexOfADeadHolderIsHandedOnAsAbandonedOnce) {
    const std::string mutexName = name("M");
    const std::string suffix = suffix_;
    const pid_t child = ForkChild([&] {
        PosixNamedObjects own(suffix);
        const Handle m = own.createMutex(mutexName).handle;
        // The child exits still holding the mutex.
        return own.waitMutex(m, kInfiniteWait) == WaitResult::Signaled ? 0 : 1;  // exits holding it
    });
    ASSERT_EQ(WaitChild(child), 0);

    const Handle m = objects_.openMutex(mutexName).handle;
    ASSERT_TRUE(m.valid());
    // The first wait after the holder's death returns Abandoned but still grants ownership, since
    // the release succeeds. The next wait is a normal Signaled.
    EXPECT_EQ(objects_.waitMutex(m, 1000), WaitResult::Abandoned);
    EXPECT_EQ(objects_.releaseMutex(m), err::kSuccess);
    EXPECT_EQ(objects_.waitMutex(m, 0), WaitResult::Signaled);
    EXPECT_EQ(objects_.releaseMutex(m), err::kSuccess);
}

TEST_F(NamedObjectsTest, InterlockedOperationsReturnTheWindowsValues) {
    std::int32_t word = 5;
    EXPECT_EQ(objects_.interlockedIncrement(&word), 6);
    EXPECT_EQ(objects_.interlockedDecrement(&word), 5);
    // Compare-exchange stores 1 only when the word equals 0 and returns the old value either way.
    // Increment and decrement return the new value.
    EXPECT_EQ(objects_.interlockedCompareExchange(&word, 1, 0), 5);  // no match: unchanged
    EXPECT_EQ(word, 5);
    EXPECT_EQ(objects_.interlockedCompareExchange(&word, 1, 5), 5);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(objects_.interlockedExchange(&word, 9), 1);
    EXPECT_EQ(word, 9);
}

TEST_F(NamedObjectsTest, SuffixScopesObjectsAndRemoveObjectsClearsTheScope) {
    EXPECT_EQ(objects_.sessionSuffix(), suffix_);
    EXPECT_EQ(PosixNamedObjects::userSessionSuffix(), ".u" + std::to_string(::getuid()));
    objects_.createMutex(name("M"));
    objects_.createSharedMemory(name("S"), 8);
    // Returns how many objects it removed: here the mutex and the shared memory.
    EXPECT_EQ(PosixNamedObjects::removeObjects(suffix_), 2);
    EXPECT_EQ(objects_.openSharedMemory(name("S")).error, err::kFileNotFound);
    EXPECT_EQ(objects_.openMutex(name("M")).error, err::kFileNotFound);
}

// Objects under our names that someone else controls: refused, whether they come from another user,
// are open to everyone, or are links to somewhere else.
TEST_F(NamedObjectsTest, ObjectsThatAreNotOursAreRefused) {
    const std::string wide = PosixNamedObjects::posixName("shm", name("Wide"));
    const int fd = ::shm_open(wide.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The object is this user's own but is made writable by everyone, so open and create below
    // refuse it with kAccessDenied.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ASSERT_EQ(::ftruncate(fd, 120), 0);
    ::close(fd);
    EXPECT_EQ(objects_.openSharedMemory(name("Wide")).error, err::kAccessDenied);
    EXPECT_EQ(objects_.createSharedMemory(name("Wide"), 120).error, err::kAccessDenied);

    objects_.createSharedMemory(name("Target"), 120);
    const std::string link = "/dev/shm" + PosixNamedObjects::posixName("mtx", name("Link"));
    // A symlink at a mutex's path that points to a shared-memory file is not followed: open yields
    // no handle and create is denied.
    ASSERT_EQ(
        ::symlink(("/dev/shm" + PosixNamedObjects::posixName("shm", name("Target"))).c_str(), link.c_str()),
        0);
    EXPECT_FALSE(objects_.openMutex(name("Link")).handle.valid());
    EXPECT_EQ(objects_.createMutex(name("Link")).error, err::kAccessDenied);
    ::unlink(link.c_str());

    if (!vivev::test::SecondUser::available()) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    vivev::test::SecondUser planter([&] {
        PosixNamedObjects theirs(suffix_);
        return theirs.createMutex(name("Planted")).handle.valid() &&
               theirs.createSharedMemory(name("PlantedTable"), 120).handle.valid();
    });
    ASSERT_TRUE(planter.ok());
    // Objects another user made under our names are refused by both open and create.
    EXPECT_EQ(objects_.openMutex(name("Planted")).error, err::kAccessDenied);
    EXPECT_EQ(objects_.createMutex(name("Planted")).error, err::kAccessDenied);
    EXPECT_EQ(objects_.openSharedMemory(name("PlantedTable")).error, err::kAccessDenied);
}

}  // namespace
