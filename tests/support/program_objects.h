#pragma once
// The lock objects that the real programs a test runs (vivev, as a child process) make in /dev/shm.
// Those programs take their scope from the user who runs them and have no other, so their objects
// carry the user's names (".u" + user id), the same each run. What appears in a user's scope while
// the test runs is removed when it ends, pass or fail, once no process has it open or mapped;
// objects that were there before, and any a running program holds, are left alone.

#include <sys/types.h>

#include <set>
#include <string>

namespace vivev::test {

class ProgramObjects {
public:
    // Watches the scope of `uid` (the calling user's by default).
    explicit ProgramObjects(uid_t uid);
    ProgramObjects();
    ~ProgramObjects();
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;

    // Removes what appeared since the start and nothing holds; returns how many it removed.
    int removeNew();

private:
    std::string suffix_;
    std::set<std::string> before_;
};

}  // namespace vivev::test
