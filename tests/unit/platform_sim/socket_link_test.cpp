// The connection to vivev-sim as a client sees it: a daemon that stops answering, one that sends
// nonsense sizes, and a socket planted by another user.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/socket_link.h"
#include "sim/daemon/wire.h"
#include "tests/support/second_user.h"

namespace vivev::platform::sim {
namespace {

namespace fs = std::filesystem;
namespace wire = vivev::sim::wire;
using namespace std::chrono_literals;

class SocketLinkTest : public ::testing::Test {
protected:
    SocketLinkTest() {
        std::string templ = (fs::temp_directory_path() / "vivev-link-XXXXXX").string();
        EXPECT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        socket_ = (dir_ / "sim.sock").string();
    }
    ~SocketLinkTest() override {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static int listenOn(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0) {
            return -1;
        }
        return fd;
    }

    fs::path dir_;
    std::string socket_;
    int listenFd_ = -1;
};

// A stopped daemon still accepts connections (the kernel queues them) but never answers.
TEST_F(SocketLinkTest, ADaemonThatNeverAnswersEndsTheCallAtTheDeadline) {
    listenFd_ = listenOn(socket_);
    ASSERT_GE(listenFd_, 0);
    DaemonConnection connection(socket_, 300ms);
    ASSERT_TRUE(connection.connected());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.tokenCount(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(connection.problem().find("no answer within"), std::string::npos) << connection.problem();
    EXPECT_FALSE(connection.connected());
}

TEST_F(SocketLinkTest, AnUnbelievableTokenCountMeansNoTokens) {
    listenFd_ = listenOn(socket_);
    ASSERT_GE(listenFd_, 0);
    std::thread daemon([this] {
        const int c = ::accept(listenFd_, nullptr, nullptr);
        if (wire::recvFrame(c)) {
            wire::sendFrame(c, wire::Writer().u32(0xFFFFFFFFu).take());
        }
        ::close(c);
    });
    DaemonConnection connection(socket_, 5s);
    EXPECT_EQ(connection.tokenCount(), 0u);
    daemon.join();
    EXPECT_NE(connection.problem().find("garbled token count"), std::string::npos) << connection.problem();
}

TEST_F(SocketLinkTest, NoDaemonIsSaidSo) {
    std::string problem;
    auto host = MakeDaemonHost({}, socket_, &problem);
    EXPECT_NE(problem.find("no vivev-sim daemon answers on " + socket_), std::string::npos) << problem;
}

// Another user got to the socket's name first: connecting to it would hand our device I/O (and the
// PINs typed for it) to that user's process.
TEST_F(SocketLinkTest, ASocketServedByAnotherUserIsRefused) {
    if (!vivev::test::SecondUser::available()) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    vivev::test::SecondUser squatter([this] { return listenOn(socket_) >= 0; });
    ASSERT_TRUE(squatter.ok());

    EXPECT_EQ(wire::connectSocket(socket_), -1);
    EXPECT_EQ(errno, EPERM);
    std::string problem;
    auto host = MakeDaemonHost({}, socket_, &problem);
    EXPECT_NE(problem.find("another user"), std::string::npos) << problem;
}

}  // namespace
}  // namespace vivev::platform::sim
