#pragma once
// Helpers for lock tests: a unique object scope per test, and child processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "platform/posix/named_objects_posix.h"
#include "platform/posix/system_posix.h"
#include "smartcard/os_utils.h"

namespace locktest {

using vivev::platform::posix::PosixNamedObjects;
using vivev::platform::posix::PosixSystem;

// A session suffix no other test run or running program uses.
inline std::string UniqueSuffix() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ".test" + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
           (info != nullptr ? info->name() : "x");
}

// Gives a test its own object scope and removes every object of that scope afterwards.
class ScopedObjectsTest : public ::testing::Test {
protected:
    void TearDown() override { PosixNamedObjects::removeObjects(suffix_); }

    vivev::smartcard::LockPorts ports() { return {objects_, system_}; }

    std::string suffix_ = UniqueSuffix();
    PosixNamedObjects objects_{suffix_};
    PosixSystem system_;
};

// Anonymous memory shared with forked children.
template <typename T>
class SharedRecord {
public:
    SharedRecord() {
        void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        record_ = new (p) T{};
    }
    ~SharedRecord() {
        record_->~T();
        ::munmap(record_, sizeof(T));
    }
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;
    T* operator->() { return record_; }
    T& operator*() { return *record_; }

private:
    T* record_;
};

// Runs `body` in a forked child that exits with the body's result (99 when it throws).
inline pid_t ForkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for the child; its exit code, or -signal when a signal ended it.
inline int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1000;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1001;
}

// Spins (with short sleeps) until `flag` becomes non-zero or about 10 s pass.
inline bool WaitForFlag(const std::atomic<int>& flag) {
    for (int i = 0; i < 10000; ++i) {
        if (flag.load() != 0) {
            return true;
        }
        ::usleep(1000);
    }
    return false;
}

}  // namespace locktest
