// The first and last steps of a test run: `record FILE` keeps the lock objects of the running user
// and of nobody (the second user of some tests) that are there before any test starts; `sweep FILE`
// removes, once every test is done, what appeared since and no process holds. Tests that run at the
// same time cannot tell whose a fixed-name object is, so each leaves what the other may still use.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_objects.h"

namespace {

std::vector<uid_t> Scopes() {
    std::vector<uid_t> uids{::getuid()};
    if (const passwd* nobody = ::getpwnam("nobody"); nobody != nullptr && nobody->pw_uid != uids[0]) {
        uids.push_back(nobody->pw_uid);
    }
    return uids;
}

int Record(const std::string& file) {
    std::ofstream out(file, std::ios::trunc);
    for (const uid_t uid : Scopes()) {
        for (const auto& name : vivev::test::ProgramObjects::present(uid)) {
            out << name << '\n';
        }
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "vivev-program-objects: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int Sweep(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        // Without the list of what was there before, nothing can be told apart: remove nothing.
        std::fprintf(stderr, "vivev-program-objects: no list at %s; nothing removed\n", file.c_str());
        return 0;
    }
    std::set<std::string> before;
    for (std::string line; std::getline(in, line);) {
        before.insert(line);
    }
    int removed = 0;
    for (const uid_t uid : Scopes()) {
        removed += vivev::test::ProgramObjects(uid, before).removeNew();
    }
    std::printf("removed %d lock object(s) the tests left\n", removed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "record") {
        return Record(argv[2]);
    }
    if (mode == "sweep") {
        return Sweep(argv[2]);
    }
    std::fprintf(stderr, "usage: vivev-program-objects record|sweep FILE\n");
    return 2;
}
