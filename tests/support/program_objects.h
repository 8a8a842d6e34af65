#pragma once
// The lock objects that the real programs a test runs (vivev, as a child process) make in /dev/shm.
// Those programs take their scope from the user who runs them and have no other, so their objects
// carry the user's names (".u" + user id), the same each run. What appears in a user's scope while
// the test runs is removed when it ends, pass or fail, once no process has it open or mapped;
// objects that were there before, and any a running program holds, are left alone. Under ctest
// (VIVEV_TEST_OBJECTS_SWEPT set) a test leaves them to the run's last step instead: a test that
// overlaps may be about to open them again, and a drive's lock torn apart (its word kept in the
// shared table, its mutex and owner flag removed) would stay taken for every later program.

#include <sys/types.h>

#include <set>
#include <string>

namespace vivev::test {

class ProgramObjects {
public:
    // Watches the scope of `uid` (the calling user's by default).
    explicit ProgramObjects(uid_t uid);
    ProgramObjects();
    // Takes what was there before from a list kept by an earlier process: the suite's first step,
    // whose last step removes what the whole run left (tests that overlap cannot tell whose an
    // object is, so each leaves what the other may still use).
    ProgramObjects(uid_t uid, std::set<std::string> before);
    ~ProgramObjects();
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;

    // Removes what appeared since the start and nothing holds; returns how many it removed.
    int removeNew();

    // The objects in the scope of `uid` now.
    static std::set<std::string> present(uid_t uid);

private:
    std::string suffix_;
    std::set<std::string> before_;
    bool sweptLater_ = false;  // the destructor leaves the removal to the run's sweep
};

}  // namespace vivev::test
