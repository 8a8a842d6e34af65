// The lock classes: the named-mutex lock with its reader/writer state, and the per-drive lock on
// the shared table, exercised by real processes.

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "lock_test_support.h"
#include "smartcard/base_lockable.h"
#include "smartcard/device_lockable.h"
#include "tests/support/scoped_named_objects.h"
#include "tests/support/second_user.h"

using namespace vivev::smartcard;

namespace {

using namespace vivev::platform;
using locktest::ForkChild;
using locktest::PosixNamedObjects;
using locktest::PosixSystem;
using locktest::SharedRecord;
using locktest::WaitChild;
using locktest::WaitForFlag;

// ScopedObjectsTest gives each test a fresh suffix, so the mutex names used below cannot meet
// those of another test or run, and TearDown removes whatever the test created.
class BaseLockableTest : public locktest::ScopedObjectsTest {
protected:
    // Whether another thread can take the named mutex right now.
    bool FreeForOthers(const char* name) {
        bool taken = false;
        // The probe runs on its own thread because the named mutex is recursive for its holder, so
        // the calling thread would take a mutex it already holds. The join comes before `taken` is
        // read.
        std::thread([&] {
            CBaseLockable other(ports());
            // A timeout of 0 makes Lock give up at once with MutexNotLocked instead of waiting.
            // That exception is caught and leaves `taken` false.
            other.Create(name, 0);
            try {
                other.Lock();
                taken = true;
                other.Unlock();
            } catch (const COsUtils::MutexNotLocked&) {
            }
        }).join();
        return taken;
    }
};

TEST_F(BaseLockableTest, CreateTwiceThrowsMutexBadAndKeepsTheFirstHandle) {
    CBaseLockable lock(ports());
    lock.Create("UVOHidLock_E", 100);
    const Handle first = lock.handle();
    ASSERT_TRUE(first.valid());
    // A second Create on an object that already has a mutex throws MutexBad before touching
    // anything, so the first handle and the 100 ms timeout survive.
    EXPECT_THROW(lock.Create("UVOHidLock_F", 5), COsUtils::MutexBad);
    EXPECT_EQ(lock.handle(), first);
    EXPECT_EQ(lock.timeout(), 100u);
    lock.Lock();  // still the first mutex
    // Only "UVOHidLock_E" was ever created and locked, so the held mutex is E and F is free.
    EXPECT_FALSE(FreeForOthers("UVOHidLock_E"));
    EXPECT_TRUE(FreeForOthers("UVOHidLock_F"));
    lock.Unlock();
}

TEST_F(BaseLockableTest, ReleaseAfterLockExclusiveResetsTheCounterAndFreesTheMutex) {
    CBaseLockable lock(ports());
    lock.Create("UVOHidLock_E", kInfiniteWait);
    lock.LockExclusive();
    // The counter reads -1 while a writer holds the lock; positive values count readers.
    EXPECT_EQ(lock.counter(), -1);
    EXPECT_FALSE(FreeForOthers("UVOHidLock_E"));
    // Releasing an exclusive hold sets the counter back to 0 and unlocks the mutex in the same
    // call.
    lock.Release();
    EXPECT_EQ(lock.counter(), 0);
    EXPECT_TRUE(FreeForOthers("UVOHidLock_E"));
}

TEST_F(BaseLockableTest, ReleaseAfterLockSharedOnlyCountsTheReaderOut) {
    CBaseLockable lock(ports());
    lock.Create("UVOHidLock_E", kInfiniteWait);
    lock.LockShared();
    lock.LockShared();
    EXPECT_EQ(lock.counter(), 2);
    // After two LockShared calls the counter is 2, yet another thread can take the mutex, so
    // readers only count themselves in.
    EXPECT_TRUE(FreeForOthers("UVOHidLock_E"));  // readers do not hold the mutex
    lock.Release();
    EXPECT_EQ(lock.counter(), 1);
    lock.Release();
    EXPECT_EQ(lock.counter(), 0);
    // One release too many is refused and leaves the state as it was.
    EXPECT_THROW(lock.Release(), COsUtils::GeneralError);
    // The refused release does not drive the counter below zero.
    EXPECT_EQ(lock.counter(), 0);
}

TEST_F(BaseLockableTest, LockExclusiveWaitsForReadersToLeave) {
    CBaseLockable lock(ports());
    lock.Create("UVOHidLock_E", kInfiniteWait);
    lock.LockShared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        // The writer blocks here while the counter is above 0. The 50 ms sleep below gives it time
        // to reach that wait before the check.
        lock.LockExclusive();
        writerIn = true;
        lock.Release();
    });
    ::usleep(50000);
    EXPECT_FALSE(writerIn.load());
    // Only when the counter drops from 1 to 0 can the writer get in; join then waits for its own
    // Release.
    lock.Release();  // the last reader leaves
    writer.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_EQ(lock.counter(), 0);
}

TEST_F(BaseLockableTest, FailuresSurfaceAsTheirExceptionTypes) {
    CBaseLockable unused(ports());
    // Without Create there is no handle, so Lock and Unlock both report MutexBad.
    EXPECT_THROW(unused.Lock(), COsUtils::MutexBad);  // no mutex yet
    EXPECT_THROW(unused.Unlock(), COsUtils::MutexBad);

    CBaseLockable holder(ports());
    holder.Create("UVOHidLock_E", kInfiniteWait);
    holder.Lock();
    std::thread([&] {
        CBaseLockable waiter(ports());
        // The 20 ms timeout lets the waiter give up while the holder keeps the mutex, instead of
        // blocking the join.
        waiter.Create("UVOHidLock_E", 20);
        EXPECT_THROW(waiter.Lock(), COsUtils::MutexNotLocked);
        EXPECT_FALSE(waiter.locked());
        EXPECT_THROW(waiter.Unlock(), COsUtils::MutexBad);  // not the holder
    }).join();
    holder.Unlock();
}

TEST_F(BaseLockableTest, CloseAndTheDestructorReleaseAHeldMutex) {
    {
        CBaseLockable lock(ports());
        lock.Create("UVOHidLock_E", kInfiniteWait);
        lock.Lock();
        EXPECT_TRUE(lock.locked());
        // Close unlocks a held mutex and drops the handle, so the same object can Create and Lock
        // again afterwards.
        lock.Close();
        EXPECT_FALSE(lock.locked());
        EXPECT_FALSE(lock.handle().valid());
        EXPECT_TRUE(FreeForOthers("UVOHidLock_E"));
        lock.Create("UVOHidLock_E", kInfiniteWait);  // usable again after Close
        lock.Lock();
    }  // destroyed while holding it
    // The destructor ran while the mutex was held and still left it free for others.
    EXPECT_TRUE(FreeForOthers("UVOHidLock_E"));
}

TEST_F(BaseLockableTest, NamesCarryThePrefixAndTheSessionSuffix) {
    // The full name is the "Local\\UVO>" prefix, then the base name, then the objects port's
    // session suffix. Create uses that same name, so openMutex finds it.
    EXPECT_EQ(LockObjectName(ports(), "UVOHidLock_E"), "Local\\UVO>UVOHidLock_E" + suffix_);
    CBaseLockable lock(ports());
    lock.Create("UVOHidLock_E", kInfiniteWait);
    EXPECT_TRUE(objects_.openMutex("Local\\UVO>UVOHidLock_E" + suffix_).handle.valid());
}

class DeviceLockableTest : public locktest::ScopedObjectsTest {};

TEST_F(DeviceLockableTest, TableIsLaidOutForOtherProgramsAndSlotsAreTheLettersWords) {
    // These are the first, a middle and the last allowed letter, so the slot arithmetic is checked
    // at both ends.
    for (char letter : {'A', 'E', 'Z'}) {
        CDeviceLockable lock(letter, ports());
        // Slot words are four bytes each and follow a 16-byte header. For 'E' (index 4) the header
        // therefore starts 16 + 16 = 32 bytes before slot().
        const auto* base = reinterpret_cast<const std::uint8_t*>(lock.slot()) - 16 - 4 * (letter - 'A');
        // The header's first eight bytes must match these fixed bytes exactly, since other
        // programs read the same shared table.
        EXPECT_EQ(std::memcmp(base, "i7si", 4), 0) << letter;
        EXPECT_EQ(std::memcmp(base + 4, "\x01\x00\x00\x00", 4), 0) << letter;
        lock.Lock();
        // Lock sets the letter's word to 1 and Unlock clears it to 0.
        EXPECT_EQ(*lock.slot(), 1) << letter;
        lock.Unlock();
        EXPECT_EQ(*lock.slot(), 0) << letter;
    }
}

TEST_F(DeviceLockableTest, LettersOutsideAToZAreRefused) {
    // '@' and '[' sit just outside 'A'..'Z'. Lower case, NUL and a high byte are refused as well.
    for (char letter : {'@', '[', 'a', 'e', '\0', '\xC0'}) {
        EXPECT_THROW(CDeviceLockable(letter, ports()), COsUtils::GeneralError) << int(letter);
    }
}

TEST_F(DeviceLockableTest, ATooSmallObjectUnderTheTableNameIsRefused) {
    // An object of 8 bytes under the table's name is too small even for the 16-byte header, so the
    // constructor refuses to use it.
    objects_.createSharedMemory(LockObjectName(ports(), kDeviceLockTableName), 8);
    EXPECT_THROW(CDeviceLockable('E', ports()), COsUtils::GeneralError);
}

TEST_F(DeviceLockableTest, UnlockByANonHolderIsRefusedAndKeepsTheHoldersWord) {
    CDeviceLockable holder('E', ports());
    // Both objects share one table word. Holding belongs to the object, not the process, so
    // `other` may not clear the holder's word.
    CDeviceLockable other('E', ports());
    holder.Lock();
    EXPECT_THROW(other.Unlock(), COsUtils::MutexBad);
    EXPECT_EQ(*holder.slot(), 1);
    EXPECT_THROW(holder.Lock(), COsUtils::MutexBad);  // would wait for itself forever
    holder.Unlock();
    // Once the word is cleared, a second Unlock by the same object is refused too.
    EXPECT_THROW(holder.Unlock(), COsUtils::MutexBad);
}

TEST_F(DeviceLockableTest, DestroyingAHolderFreesTheDrive) {
    {
        CDeviceLockable holder('E', ports());
        // No Release is called; leaving the block destroys the holder, and that must clear the
        // word for 'E'.
        holder.LockExclusive();
    }
    CDeviceLockable next('E', ports());
    EXPECT_EQ(*next.slot(), 0);
    next.Lock();
    next.Unlock();
}

// Entries and exits of the critical section, in the order they happened, from every process.
struct SectionLog {
    // 4096 is more than the 2 * 4 * 150 = 1200 events this test logs, so add never drops one here.
    static constexpr int kCapacity = 4096;
    // A non-zero value before the increment means another process was already inside.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> count{0};
    std::array<std::int32_t, kCapacity> events{};  // +id on entry, -id on exit

    void add(std::int32_t event) {
        // fetch_add gives each call its own index, so concurrent processes never write the same
        // element. Calls past the capacity are still counted but not stored.
        const int i = count.fetch_add(1);
        if (i < kCapacity) {
            events[static_cast<std::size_t>(i)] = event;
        }
    }
};

TEST_F(DeviceLockableTest, ProcessesLockingTheSameLetterNeverOverlap) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 150;
    SharedRecord<SectionLog> log;
    // Each child opens the same scope through its own PosixNamedObjects built from this copied
    // suffix.
    const std::string suffix = suffix_;
    std::vector<pid_t> children;
    for (int id = 1; id <= kProcesses; ++id) {
        children.push_back(ForkChild([&, id] {
            PosixNamedObjects own(suffix);
            PosixSystem system;
            CDeviceLockable lock('E', {own, system});
            for (int round = 0; round < kRounds; ++round) {
                lock.LockExclusive();
                if (log->inside.fetch_add(1) != 0) {
                    log->overlaps.fetch_add(1);
                }
                log->add(id);
                ::usleep(round % 3 == 0 ? 100 : 0);
                // Entry and exit are both logged while the lock is held, so without overlap the
                // log is a run of (+id, -id) pairs.
                log->add(-id);
                log->inside.fetch_sub(1);
                lock.Release();
            }
            return 0;
        }));
    }
    for (pid_t child : children) {
        EXPECT_EQ(WaitChild(child), 0);
    }
    EXPECT_EQ(log->overlaps.load(), 0);
    // 2 * 4 * 150 = 1200 events; a smaller count would leave the pair check below reading
    // unwritten entries.
    ASSERT_EQ(log->count.load(), 2 * kProcesses * kRounds);
    for (int i = 0; i < log->count.load(); i += 2) {
        ASSERT_GT(log->events[i], 0) << "event " << i << " is not an entry";
        ASSERT_EQ(log->events[i + 1], -log->events[i]) << "entry " << i << " not followed by its own exit";
    }
}

// Flags live in shared memory, written by the child and read by the parent. The -1 defaults show a
// value the child never wrote.
struct Handshake {
    std::atomic<int> holding{0};
    std::atomic<int> release{0};
    std::atomic<int> done{0};
    std::atomic<int> wordAfter{-1};
    std::atomic<int> formatAfter{-1};
};

TEST_F(DeviceLockableTest, DifferentLettersDoNotBlockEachOther) {
    SharedRecord<Handshake> shake;
    const std::string suffix = suffix_;
    const pid_t child = ForkChild([&] {
        PosixNamedObjects own(suffix);
        PosixSystem system;
        CDeviceLockable lock('E', {own, system});
        lock.Lock();
        shake->holding = 1;
        WaitForFlag(shake->release);
        lock.Unlock();
        return 0;
    });
    // F is only tried once the child is known to hold E, so a block between letters would show up.
    ASSERT_TRUE(WaitForFlag(shake->holding));

    CDeviceLockable f('F', ports());
    f.Lock();  // while the child holds E
    EXPECT_EQ(*f.slot(), 1);
    CDeviceLockable e('E', ports());
    // Constructing `e` does not lock it; it only sees the child's word, which is 1.
    EXPECT_EQ(*e.slot(), 1);  // E is the child's
    f.Unlock();

    shake->release = 1;
    EXPECT_EQ(WaitChild(child), 0);
    // After the child unlocks and exits, this process's view of the same table word reads 0.
    EXPECT_EQ(*e.slot(), 0);
}

TEST_F(DeviceLockableTest, OpenerWaitsForTheCreatorToFinishAndDoesNotReinitialise) {
    // This process plays a creator that has made the table but not yet written it.
    bool created = false;
    // `created` true means this process made the table. It writes nothing yet, so the magic is
    // still unset for any opener.
    const Handle table = OpenDeviceLockTable(ports(), kDeviceLockTableName.data(), created);
    ASSERT_TRUE(created);
    auto* raw = static_cast<DeviceLockTable*>(objects_.mapView(table).address);
    ASSERT_NE(raw, nullptr);

    SharedRecord<Handshake> shake;
    const std::string suffix = suffix_;
    const pid_t child = ForkChild([&] {
        PosixNamedObjects own(suffix);
        PosixSystem system;
        CDeviceLockable lock('E', {own, system});
        // `done` is set only after the constructor returns, which must wait for the magic.
        shake->done = 1;
        // slot() points at E's word (index 4), so two words back is index 2, the word for C.
        shake->wordAfter = lock.slot()[2 - 4];  // the creator's word for C
        shake->formatAfter = raw->format;
        lock.Lock();
        lock.Unlock();
        return 0;
    });

    ::usleep(200000);
    // Still 0 after 200 ms means the child's constructor is waiting on the unfinished table.
    EXPECT_EQ(shake->done.load(), 0) << "the opener did not wait for the magic";
    raw->words['C' - 'A'] = 1;
    raw->format = kDeviceLockTableFormat;
    // The magic is stored last and atomically, as the signal that words and format are ready.
    std::atomic_ref<std::int32_t>(raw->magic).store(kDeviceLockTableMagic);

    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(shake->done.load(), 1);
    // The child read C's word as 1 and the format as 1. C's word is still 1 afterwards, so the
    // opener did not zero the table.
    EXPECT_EQ(shake->wordAfter.load(), 1);
    EXPECT_EQ(shake->formatAfter.load(), 1);
    EXPECT_EQ(raw->words['C' - 'A'], 1);
    objects_.unmapView(raw);
    objects_.closeHandle(table);
}

TEST_F(DeviceLockableTest, HolderKilledWithSigkillDoesNotHangTheNextLocker) {
    SharedRecord<Handshake> shake;
    const std::string suffix = suffix_;
    const pid_t child = ForkChild([&]() -> int {
        PosixNamedObjects own(suffix);
        PosixSystem system;
        CDeviceLockable lock('K', {own, system});
        // The child blocks in pause until SIGKILL, so it dies holding K without running any
        // destructor.
        lock.LockExclusive();
        shake->holding = 1;
        for (;;) {
            ::pause();
        }
    });
    ASSERT_TRUE(WaitForFlag(shake->holding));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_EQ(WaitChild(child), -SIGKILL);

    CDeviceLockable next('K', ports());
    EXPECT_EQ(*next.slot(), 1) << "the dead holder's word is left set";
    // Lock still takes the drive although the dead process left the word at 1.
    next.Lock();
    EXPECT_EQ(*next.slot(), 1);
    next.Unlock();
    EXPECT_EQ(*next.slot(), 0);
    next.Lock();  // and the drive works normally afterwards
    next.Unlock();
}

// A system whose sleeps take no time, and a notice that counts what it is told.
class InstantSystem final : public ISystem {
public:
    OsVersion osVersion() override { return real_.osVersion(); }
    ErrorCode checkAdministrator(bool& isMember) override { return real_.checkAdministrator(isMember); }
    // Sleeping only adds the milliseconds to `slept`, so Lock's waiting adds up without real time
    // passing.
    void sleep(std::uint32_t ms) override { slept += ms; }
    void debugOutput(std::string_view line) override { real_.debugOutput(line); }
    std::string computerName() override { return real_.computerName(); }
    std::uint32_t sessionId() override { return real_.sessionId(); }
    std::uint64_t slept = 0;

private:
    PosixSystem real_;
};

struct CountingNotice final : ILockWaitNotice {
    void Waiting(char letter, std::uint32_t waitedMs) override {
        lastLetter = letter;
        lastMs = waitedMs;
        ++times;
    }
    char lastLetter = 0;
    std::uint32_t lastMs = 0;
    int times = 0;
};

// A table whose words are all set and never cleared (a program that died without the word mutex, or
// one meaning harm) makes Lock give up after its bound, having said so meanwhile; not spin for ever.
TEST_F(DeviceLockableTest, AWordNobodyClearsEndsTheWaitAtTheBound) {
    InstantSystem instant;
    CountingNotice notice;
    CDeviceLockable filler('E', ports());
    for (std::int32_t& word : reinterpret_cast<DeviceLockTable*>(filler.slot() - ('E' - 'A'))->words) {
        word = 1;
    }
    // This lock shares objects_ and so the same table as `filler`, but sleeps through
    // InstantSystem and reports to the notice.
    CDeviceLockable lock('E', {objects_, instant, &notice});
    EXPECT_THROW(lock.Lock(), COsUtils::MutexNotLocked);
    // Between 29000 and 31000 ms of recorded sleep, so Lock gave up at a bound near 30 s.
    EXPECT_GE(instant.slept, 29000u);
    EXPECT_LE(instant.slept, 31000u);
    // At least 25 notices came during that wait, all for this letter.
    EXPECT_GE(notice.times, 25);
    EXPECT_EQ(notice.lastLetter, 'E');
    // The word mutex was let go: after the word is cleared the drive can be had at once.
    *filler.slot() = 0;
    // Lock succeeds right after the word is cleared, which it could not if the earlier failed Lock
    // had kept the word mutex.
    EXPECT_NO_THROW(lock.Lock());
    lock.Unlock();
}

// Another user creates our lock objects first and fills the table with ones: the victim refuses them
// at once with its own error, instead of locking through them or waiting for ever.
TEST_F(DeviceLockableTest, LockObjectsPlantedByAnotherUserAreRefused) {
    if (!vivev::test::SecondUser::available()) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // Running as another user, the planter creates a ready-looking table with every word 1, plus
    // the word mutex for E, before this process touches them.
    vivev::test::SecondUser planter([this] {
        PosixNamedObjects theirs(suffix_);
        const std::string table = LockObjectName({theirs, system_}, kDeviceLockTableName);
        const auto memory = theirs.createSharedMemory(table, sizeof(DeviceLockTable));
        const auto view = theirs.mapView(memory.handle);
        if (view.address == nullptr) {
            return false;
        }
        auto* t = static_cast<DeviceLockTable*>(view.address);
        t->magic = kDeviceLockTableMagic;
        t->format = kDeviceLockTableFormat;
        for (std::int32_t& word : t->words) {
            word = 1;
        }
        return theirs.createMutex(LockObjectName({theirs, system_}, "UVOHidLockWord_E")).handle.valid();
    });
    ASSERT_TRUE(planter.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(CDeviceLockable('E', ports()), COsUtils::ObjectRefused);
    // Refusal must come in under 5 s, well short of the 30 s wait bound, so it came from the
    // ownership check rather than a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The objects a test's locks create go with the test's scope, so runs leave nothing in /dev/shm.
TEST(ScopedNamedObjects, RemoveEverythingMadeInTheirScope) {
    auto entries = [](const std::string& suffix) {
        // Counts the /dev/shm entries whose file names end with the scope's suffix.
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
            n += e.path().filename().string().ends_with(suffix) ? 1 : 0;
        }
        return n;
    };
    PosixSystem system;
    std::string suffix;
    {
        vivev::test::ScopedNamedObjects scope("leaktest");
        suffix = scope.suffix();
        CDeviceLockable lock('E', {scope.objects(), system});
        lock.Lock();
        lock.Unlock();
        EXPECT_GE(entries(suffix), 3);  // the table, its init mutex, the word mutex
    }
    // Leaving the block destroyed the scope, and none of its objects remain.
    EXPECT_EQ(entries(suffix), 0);
}

}  // namespace
