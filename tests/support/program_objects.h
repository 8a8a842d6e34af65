#pragma once
// The lock objects that the real programs a test runs (vivev, as a child process) make in /dev/shm.
// Those programs take their scope from the user who runs them and have no other, so their objects
// carry the user's names (".u" + user id), the same each run. When the test ends, pass or fail, every
// object of that scope that no other process has open or mapped is removed. An object nobody holds
// carries no lock (the programs make it afresh, as named objects vanish with their last handle on
// Windows), and only that rule also clears what two tests running at once made: the one that ends
// first sees the other still holding the names, and the other saw them before it started.

#include <sys/types.h>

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

    // Removes what nothing holds; returns how many it removed.
    int removeUnheld();

private:
    std::string suffix_;
};

}  // namespace vivev::test
