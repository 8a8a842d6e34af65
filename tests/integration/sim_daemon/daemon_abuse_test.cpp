// A running vivev-sim fed random and malformed frames over its socket, from clients that send
// garbage, hang up half-way or trickle: afterwards it still serves `vivev list`.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "sim/daemon/wire.h"
#include "tests/support/sim_env.h"

namespace {

namespace wire = vivev::sim::wire;
using vivev::test::SimEnvironment;

void sendRaw(const std::string& socket, const wire::Bytes& bytes, bool waitForAnswer) {
    const int fd = wire::connectSocket(socket);
    ASSERT_GE(fd, 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (waitForAnswer) {
        try {
            wire::recvFrame(fd, std::chrono::seconds(10));
        } catch (const wire::WireError&) {
        }
    }
    ::close(fd);
}

TEST(DaemonUnderAbuse, StillServesTheListAfterRandomAndMalformedFrames) {
    SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 256);
    env.startDaemon();
    ASSERT_EQ(env.listTokens()["tokens"].size(), 1u);

    std::mt19937 random(20261212);
    auto bytes = [&](std::size_t n) {
        wire::Bytes b(n);
        for (auto& x : b) {
            x = static_cast<std::uint8_t>(random());
        }
        return b;
    };
    auto op = [](wire::Op o) { return static_cast<std::uint8_t>(o); };
    std::vector<std::pair<wire::Bytes, bool>> frames;  // bytes, whether a whole frame (an answer comes)
    for (int i = 0; i < 300; ++i) {
        auto payload = bytes(random() % 200);
        if (!payload.empty() && i % 3 == 0) {
            payload[0] = static_cast<std::uint8_t>(1 + random() % 8);  // a real operation, random fields
        }
        frames.emplace_back(wire::frame(payload), true);
    }
    frames.emplace_back(
        wire::frame(wire::Writer().u8(op(wire::Op::Control)).text("{\"cmd\": \"\xff\"}").take()), true);
    frames.emplace_back(wire::frame(wire::Writer().u8(op(wire::Op::Control)).text("[1, 2, {").take()), true);
    frames.emplace_back(wire::frame(wire::Writer().u8(op(wire::Op::Control)).text(R"({"cmd": 7})").take()),
                        true);
    frames.emplace_back(
        wire::frame(wire::Writer().u8(op(wire::Op::Control)).text(R"({"cmd":"plug","token":-5})").take()),
        true);
    frames.emplace_back(wire::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false);  // a length no frame may have
    frames.emplace_back(wire::Bytes{100, 0, 0, 0, op(wire::Op::Scsi), 1}, false);  // cut short
    frames.emplace_back(wire::Bytes{7}, false);                                    // cut inside the header
    for (const auto& [frame, whole] : frames) {
        sendRaw(env.socket(), frame, whole);
    }
    // Several frames on one connection, the last cut short.
    {
        wire::Bytes stream;
        for (int i = 0; i < 20; ++i) {
            const auto f = wire::frame(bytes(random() % 64));
            stream.insert(stream.end(), f.begin(), f.end());
        }
        stream.resize(stream.size() - 3);
        sendRaw(env.socket(), stream, false);
    }

    ASSERT_TRUE(env.daemonAnswers());
    const auto list = env.listTokens();
    ASSERT_FALSE(list.is_null());
    EXPECT_EQ(list["tokens"].size(), 1u) << list.dump();
    EXPECT_EQ(env.sim("status").status, 0);
}

}  // namespace
