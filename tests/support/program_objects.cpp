/*
 * Finds this program's lock objects by listing /dev/shm for names that start with "vivev." and end
 * in a user's suffix. It finds which of them are held by scanning every other process's memory
 * maps and open descriptors under /proc. A ProgramObjects records the names present when it is
 * made, or takes them from a given list. removeNew unlinks the names that appeared since and that
 * no other process holds. The destructor calls removeNew unless VIVEV_TEST_OBJECTS_SWEPT was set
 * at construction.
 */
#include "tests/support/program_objects.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace vivev::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShmDir = "/dev/shm";

// The ending of the names in a user's scope.
std::string ScopeSuffix(uid_t uid) {
    // For uid 1000 the suffix is ".u1000".
    return ".u" + std::to_string(uid);
}

std::set<std::string> ObjectsEndingWith(const std::string& suffix) {
    std::set<std::string> names;
    std::error_code ec;
    // A missing or unreadable /dev/shm gives an empty set, through ec.
    for (const auto& e : fs::directory_iterator(kShmDir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("vivev.") && name.ends_with(suffix)) {
            names.insert(name);
        }
    }
    return names;
}

// The objects some other process has open or mapped now. The test's own process is left out: a test
// that takes a lock in-process keeps its objects mapped until it exits, and it is the one ending.
std::set<std::string> ObjectsInUse() {
    const std::string self = std::to_string(::getpid());
    std::set<std::string> used;
    const std::string prefix = std::string(kShmDir) + "/";
    auto note = [&](const std::string& path) {
        if (path.starts_with(prefix)) {
            used.insert(path.substr(prefix.size()));
        }
    };
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        // Only numeric entries under /proc are processes; this process is skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        std::ifstream maps(proc.path() / "maps");
        for (std::string line; std::getline(maps, line);) {
            // The path runs from the prefix to the end of the maps line.
            if (const auto at = line.find(prefix); at != std::string::npos) {
                note(line.substr(at));
            }
        }
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            // An unreadable link gives an empty path, which note ignores.
            note(fs::read_symlink(fd.path(), linkError).string());
        }
    }
    return used;
}

}  // namespace

ProgramObjects::ProgramObjects(uid_t uid)
    : suffix_(ScopeSuffix(uid)),
      before_(ObjectsEndingWith(suffix_)),
      sweptLater_(std::getenv("VIVEV_TEST_OBJECTS_SWEPT") != nullptr) {}

ProgramObjects::ProgramObjects() : ProgramObjects(::getuid()) {}

// This constructor leaves sweptLater_ false, so its destructor removes objects as well.
ProgramObjects::ProgramObjects(uid_t uid, std::set<std::string> before)
    : suffix_(ScopeSuffix(uid)), before_(std::move(before)) {}

std::set<std::string> ProgramObjects::present(uid_t uid) {
    return ObjectsEndingWith(ScopeSuffix(uid));
}

ProgramObjects::~ProgramObjects() {
    if (!sweptLater_) {
        removeNew();
    }
}

int ProgramObjects::removeNew() {
    const auto inUse = ObjectsInUse();
    int removed = 0;
    for (const auto& name : ObjectsEndingWith(suffix_)) {
        // shm_unlink takes the name with a leading slash. Unlinks that fail are not counted.
        if (!before_.contains(name) && !inUse.contains(name) && ::shm_unlink(("/" + name).c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace vivev::test
