// The lock classes over real Win32 named objects, across two Windows processes.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/win32_host.h"
#include "process_support.h"
#include "smartcard/base_lockable.h"
#include "smartcard/device_lockable.h"

using namespace vivev::smartcard;

namespace {

using namespace std::chrono_literals;
using vivev::platform::kInfiniteWait;

// A named event the child process signals or waits for.
class Event {
public:
    explicit Event(const std::string& name) : name_(name) {
        // A manual-reset event, unset at first: once the child sets it, it stays set, so a wait
        // that starts late still sees it.
        handle_ = CreateEventW(nullptr, TRUE, FALSE, std::wstring(name.begin(), name.end()).c_str());
    }
    ~Event() { CloseHandle(handle_); }
    // Returns false both on timeout and on a failed wait.
    bool wait(DWORD ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }
    void set() { SetEvent(handle_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    HANDLE handle_;
};

// Widens byte by byte, which holds only for ASCII; every name built here is ASCII.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Locks on another thread (a device lock is taken and released on one thread) and reports when
// the lock was obtained.
class LockOnThread {
public:
    // The thread starts at once; the destructor joins it, so leaving the scope blocks until the
    // lock has been obtained and released.
    explicit LockOnThread(CDeviceLockable& lock)
        : thread_([this, &lock] {
              lock.Lock();
              obtained_ = true;
              lock.Unlock();
          }) {}
    ~LockOnThread() { thread_.join(); }
    // Polls every 10 ms; on false the thread is still waiting on the lock.
    bool obtainedWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!obtained_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        return obtained_;
    }

private:
    std::atomic<bool> obtained_{false};
    std::thread thread_;
};

class CrossProcessLockTest : public ::testing::Test {
protected:
    // The suffix goes both to our named objects and to the child, so both processes open the same
    // objects; the process id and test name keep runs and tests apart.
    CrossProcessLockTest()
        : prefix_("Local\\vivev-locktest-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          suffix_(".test" + std::to_string(GetCurrentProcessId()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          objects_(suffix_),
          ready_(prefix_ + "-ready"),
          go_(prefix_ + "-go") {}

    ~CrossProcessLockTest() override {
        // A test that failed before endChild or killChild leaves the child running, holding its
        // lock.
        if (child_.info.hProcess != nullptr) {
            TerminateProcess(child_.info.hProcess, 1);
            std::string ignored;
            win32test::Finish(child_, ignored, 5000);
        }
    }

    void startChild(const std::string& mode, const std::string& what) {
        // Arguments follow the child's order: mode, suffix, lock name or letter, ready event, go
        // event.
        child_ = win32test::Start(VIVEV_LOCK_CHILD, Widen(mode + " " + suffix_ + " " + what + " " +
                                                          ready_.name() + " " + go_.name()));
        ASSERT_NE(child_.output, nullptr);
        ASSERT_TRUE(ready_.wait(30000)) << "the child process did not take its lock";
    }

    int endChild() {
        // The go event lets the child unlock and return 0; clearing child_ keeps the destructor
        // from terminating it again.
        go_.set();
        std::string text;
        const int code = win32test::Finish(child_, text);
        child_ = {};
        return code;
    }

    void killChild() {
        TerminateProcess(child_.info.hProcess, 9);
        std::string text;
        win32test::Finish(child_, text);
        child_ = {};
    }

    LockPorts ports() { return {objects_, system_}; }

    std::string prefix_;
    std::string suffix_;
    vivev::platform::win32::Win32NamedObjects objects_;
    vivev::platform::win32::Win32System system_;
    Event ready_;
    Event go_;
    win32test::Started child_;
};

TEST_F(CrossProcessLockTest, NamedMutexHeldByAnotherProcessTimesOutThenIsFree) {
    startChild("hold-base", "UVOHidLock_E");
    CBaseLockable lock(ports());
    // With a 200 ms wait, Lock throws MutexNotLocked while the child holds the mutex; after
    // endChild it succeeds.
    lock.Create("UVOHidLock_E", 200);
    EXPECT_THROW(lock.Lock(), COsUtils::MutexNotLocked);
    EXPECT_EQ(endChild(), 0);
    lock.Lock();
    lock.Unlock();
}

TEST_F(CrossProcessLockTest, SameDriveExcludesAcrossProcessesOtherDrivesDoNot) {
    startChild("hold-device", "E");
    CDeviceLockable other('F', ports());
    other.Lock();  // another drive: free at once
    other.Unlock();

    CDeviceLockable same('E', ports());
    // The slot is the drive's word in the shared table; 1 means a holder has the drive.
    EXPECT_EQ(*same.slot(), 1) << "the child's word is not in the shared table";
    {
        LockOnThread waiter(same);
        EXPECT_FALSE(waiter.obtainedWithin(300ms));
        EXPECT_EQ(endChild(), 0);
        EXPECT_TRUE(waiter.obtainedWithin(20s));
    }
    EXPECT_EQ(*same.slot(), 0);
}

TEST_F(CrossProcessLockTest, HolderKilledDoesNotHangTheNextLocker) {
    // Open first: on Windows the table lives only while some process has it open.
    CDeviceLockable next('K', ports());
    startChild("hold-device", "K");
    killChild();
    // Killing the holder leaves its word at 1, yet the next locker must still get the lock within
    // 20 s.
    EXPECT_EQ(*next.slot(), 1) << "the dead holder's word is left set";
    LockOnThread waiter(next);
    EXPECT_TRUE(waiter.obtainedWithin(20s));
}

TEST_F(CrossProcessLockTest, AnotherProgramsWordSurvivesTheDeathOfOurWaiter) {
    // A program that knows only the table holds drive M; a process of ours waits for it and dies.
    CDeviceLockable mine('M', ports());
    // Sets the word from 0 to 1 the way an outside program would; the assert checks that it was
    // free.
    ASSERT_EQ(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(mine.slot()), 1, 0), 0);
    startChild("wait-device", "M");
    std::this_thread::sleep_for(200ms);  // the child now holds the word mutex and spins on the word
    killChild();
    {
        LockOnThread waiter(mine);
        // Killing our waiting child must not clear the other program's word: the lock stays held
        // until the test stores 0.
        EXPECT_FALSE(waiter.obtainedWithin(500ms)) << "the other program's word was cleared";
        EXPECT_EQ(*mine.slot(), 1);
        InterlockedExchange(reinterpret_cast<volatile LONG*>(mine.slot()), 0);  // it lets go
        EXPECT_TRUE(waiter.obtainedWithin(20s));
    }
}

}  // namespace
