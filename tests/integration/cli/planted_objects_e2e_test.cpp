// Another local user creates this user's device lock objects and daemon socket first. The programs,
// run as the victim, refuse them at once with a message that says so: no abort, no endless spin.
// The victim is the "daemon" account and the other user "nobody", so the objects of the account
// running the other tests are never touched. Needs root (CI runs as root).

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/fat_check.h"
#include "tests/support/second_user.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vivev::test::CommandOutput;
using vivev::test::runCommand;
using vivev::test::SecondUser;
using vivev::test::TempDir;

constexpr const char* kVictim = "daemon";

// The victim's objects in /dev/shm: their names end with the victim's user scope.
std::vector<fs::path> ObjectsOf(uid_t uid) {
    std::vector<fs::path> found;
    const std::string suffix = ".u" + std::to_string(uid);
    for (const auto& e : fs::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("vivev.", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(e.path());
        }
    }
    return found;
}

void RemoveObjectsOf(uid_t uid) {
    for (const auto& p : ObjectsOf(uid)) {
        std::error_code ignored;
        fs::remove(p, ignored);
    }
}

class PlantedObjects : public ::testing::Test {
protected:
    void SetUp() override {
        const passwd* victim = ::getpwnam(kVictim);
        if (victim != nullptr) {  // copied at once: the next lookup reuses the record
            uid_ = victim->pw_uid;
            gid_ = victim->pw_gid;
        }
        if (!SecondUser::available() || victim == nullptr || runCommand("command -v setpriv").status != 0) {
            GTEST_SKIP() << "needs root, the users nobody and " << kVictim << ", and setpriv";
        }
        RemoveObjectsOf(uid_);
        ASSERT_EQ(::chown(dir_.path().c_str(), uid_, gid_), 0);
        fs::create_directory(dir_.path() / "state");
        ASSERT_EQ(::chown((dir_.path() / "state").c_str(), uid_, gid_), 0);
        socket_ = (dir_.path() / "sim.sock").string();
    }
    void TearDown() override {
        if (!socket_.empty()) {
            asVictim(VIVEV_SIM_EXE, "stop");
            RemoveObjectsOf(uid_);
        }
    }

    // A program run as the victim, with the victim's daemon socket and nothing else of ours.
    CommandOutput asVictim(const std::string& exe, const std::string& args,
                           const std::string& socket = "") const {
        return runCommand("setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                          " --clear-groups env -u XDG_RUNTIME_DIR VIVEV_SIM_SOCKET='" +
                          (socket.empty() ? socket_ : socket) + "' timeout -k 5 60 " + exe + " " + args +
                          " 2>&1");
    }

    TempDir dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string socket_;
};

TEST_F(PlantedObjects, TheUtilityRefusesLockObjectsOfAnotherUserAtOnce) {
    const auto started = asVictim(VIVEV_SIM_EXE, "start --state '" + (dir_.path() / "state").string() +
                                                     "' --tokens 1 --flash-mib 64 --cd-mib 8 --daemon");
    ASSERT_EQ(started.status, 0) << started.text;
    const auto listed = asVictim(VIVEV_EXE, "list --json");
    ASSERT_EQ(listed.status, 0) << listed.text;
    const auto doc = nlohmann::json::parse(listed.text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << listed.text;
    ASSERT_EQ(doc["tokens"].size(), 1u) << listed.text;
    const std::string flash = doc["tokens"][0]["flash"];

    // The listing made the victim's objects; another user now owns every one of those names, open to
    // all, with the lock table full of ones: a program that took them would wait for ever.
    const auto names = ObjectsOf(uid_);
    ASSERT_FALSE(names.empty());
    RemoveObjectsOf(uid_);
    SecondUser other([&] {
        ::umask(0);
        for (const auto& p : names) {
            const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
            if (fd < 0) {
                return false;
            }
            const std::vector<char> ones(4096, 1);
            const bool written = ::write(fd, ones.data(), ones.size()) == static_cast<ssize_t>(ones.size());
            ::close(fd);
            if (!written) {
                return false;
            }
        }
        return true;
    });
    ASSERT_TRUE(other.ok());

    const auto t0 = std::chrono::steady_clock::now();
    const auto format = asVictim(VIVEV_EXE, "format " + flash + " --label PLANTED --yes");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(format.status, 1) << format.text;  // refused, not killed by an abort (134) or the timeout
    EXPECT_NE(format.text.find("принадлежат другому пользователю"), std::string::npos) << format.text;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the refusal must come at once, not after a wait";
    // The objects are left as they are: they are not ours to remove.
    for (const auto& p : names) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, SecondUser::uid()) << p;
    }
}

TEST_F(PlantedObjects, ADaemonSocketServedByAnotherUserIsRefused) {
    // The squatter's socket sits in a folder of its own that the victim can reach.
    const TempDir squatDir;
    const fs::path& squat = squatDir.path();
    ASSERT_EQ(::chown(squat.c_str(), SecondUser::uid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(squat, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const std::string planted = (squat / "sim.sock").string();
    SecondUser other([&] {
        ::umask(0);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        planted.copy(addr.sun_path, sizeof addr.sun_path - 1);
        // Stays listening until the test ends, as a squatter would.
        return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(fd, 4) == 0;
    });
    ASSERT_TRUE(other.ok());
    for (const auto& [exe, args] :
         std::vector<std::pair<std::string, std::string>>{{VIVEV_EXE, "list"}, {VIVEV_SIM_EXE, "status"}}) {
        const auto run = asVictim(exe, args, planted);
        EXPECT_EQ(run.status, 3) << exe << ": " << run.text;
        EXPECT_NE(run.text.find("served by another user's process"), std::string::npos)
            << exe << ": " << run.text;
    }
}

}  // namespace
