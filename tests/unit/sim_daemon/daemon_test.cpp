// The daemon's request handling in-process: malformed requests get the refusal answer, and a client
// that goes away in the middle of a request leaves the daemon serving the others.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/daemon/daemon.h"
#include "sim/daemon/wire.h"

namespace vivev::sim {
namespace {

namespace fs = std::filesystem;
using wire::Bytes;
using wire::Op;

class DaemonRequests : public ::testing::Test {
protected:
    DaemonRequests() {
        std::string templ = (fs::temp_directory_path() / "vivev-daemon-XXXXXX").string();
        EXPECT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        DaemonOptions options;
        options.stateDir = dir_;
        options.socketPath = (dir_ / "sim.sock").string();
        options.flashMiB = 64;
        options.cdMiB = 16;
        daemon_ = std::make_unique<SimDaemon>(options);
    }
    ~DaemonRequests() override {
        daemon_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static Bytes request(Op op) { return wire::Writer().u8(static_cast<std::uint8_t>(op)).take(); }

    fs::path dir_;
    std::unique_ptr<SimDaemon> daemon_;
};

TEST_F(DaemonRequests, CountAndDescribeAnswer) {
    const auto counted = daemon_->handle(request(Op::Count));
    wire::Reader count(counted);
    EXPECT_EQ(count.u32(), 1u);

    const auto answer =
        daemon_->handle(wire::Writer().u8(static_cast<std::uint8_t>(Op::Describe)).u32(1).take());
    wire::Reader r(answer);
    ASSERT_EQ(r.u8(), 0);
    const auto d = wire::getDescription(r);
    EXPECT_TRUE(d.attached);
    EXPECT_EQ(d.serial, "TV0000000001");
    EXPECT_EQ(d.units.size(), 2u);
}

// A block command guarded by a generation reaches the token only while the token is attached in
// that generation: a host holding a handle from before a re-attach must not write to what came back.
TEST_F(DaemonRequests, GuardedScsiRunsOnlyInTheGenerationNamed) {
    const auto presence =
        daemon_->handle(wire::Writer().u8(static_cast<std::uint8_t>(Op::Generation)).u32(1).take());
    wire::Reader p(presence);
    ASSERT_EQ(p.u8(), 0);
    ASSERT_EQ(p.u8(), 1);
    const std::uint32_t generation = p.u32();

    constexpr std::uint8_t kDiskUnit = 0;
    const auto scsi = [&](std::optional<std::uint32_t> guard, std::vector<std::uint8_t> cdb, const Bytes& out,
                          std::uint32_t inLength) {
        wire::Writer w;
        w.u8(static_cast<std::uint8_t>(guard ? Op::ScsiIfCurrent : Op::Scsi)).u32(1);
        if (guard) {
            w.u32(*guard);
        }
        w.u8(kDiskUnit).bytes(cdb).bytes(out).u32(inLength);
        const Bytes answer = daemon_->handle(w.take());
        wire::Reader r(answer);
        EXPECT_EQ(r.u8(), 0);
        return wire::getScsiResult(r);
    };
    const std::vector<std::uint8_t> write10{0x2A, 0, 0, 0, 0, 100, 0, 0, 1, 0};
    const std::vector<std::uint8_t> read10{0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0};

    const auto stale = scsi(generation + 1, write10, Bytes(512, 0xA5), 0);
    EXPECT_EQ(stale.io, IoStatus::NoDevice);
    EXPECT_EQ(scsi(std::nullopt, read10, {}, 512).data, Bytes(512, 0));  // nothing was written

    const auto current = scsi(generation, write10, Bytes(512, 0x5A), 0);
    EXPECT_EQ(current.io, IoStatus::Ok);
    EXPECT_EQ(scsi(std::nullopt, read10, {}, 512).data, Bytes(512, 0x5A));
}

struct BadRequest {
    const char* name;
    Bytes bytes;
};

class DaemonBadRequests : public DaemonRequests, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(DaemonBadRequests, AreRefusedWithoutHarm) {
    EXPECT_EQ(daemon_->handle(GetParam().bytes), Bytes{wire::kRefused});
    // The daemon still answers properly afterwards.
    const auto counted = daemon_->handle(request(Op::Count));
    wire::Reader count(counted);
    EXPECT_EQ(count.u32(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DaemonBadRequests,
    ::testing::Values(
        BadRequest{"Empty", {}}, BadRequest{"UnknownOperation", {0x22, 1, 0, 0, 0}},
        BadRequest{"NoTokenNumber", {static_cast<std::uint8_t>(Op::Describe), 1}},
        BadRequest{"TokenZero", {static_cast<std::uint8_t>(Op::Generation), 0, 0, 0, 0}},
        BadRequest{"TokenBeyondTheLast", {static_cast<std::uint8_t>(Op::Generation), 2, 0, 0, 0}},
        // SCSI request whose CDB length runs past the end of the request.
        BadRequest{"CutScsiRequest",
                   {static_cast<std::uint8_t>(Op::Scsi), 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x28}},
        // A data-in length no frame could carry.
        BadRequest{"HugeDataInLength",
                   {static_cast<std::uint8_t>(Op::Scsi), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                    0xFF, 0xFF}},
        BadRequest{"CutHidReport", {static_cast<std::uint8_t>(Op::HidWrite), 1, 0, 0, 0, 9, 0, 0, 0, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DaemonRequests, ControlTextThatIsNotJsonIsAnErrorAnswer) {
    const auto answer =
        daemon_->handle(wire::Writer().u8(static_cast<std::uint8_t>(Op::Control)).text("{\"cmd\": ").take());
    wire::Reader r(answer);
    const auto j = nlohmann::json::parse(r.text());
    EXPECT_FALSE(j.value("ok", true));
    EXPECT_FALSE(j.value("error", std::string()).empty());
}

// A client that sends half a request and hangs up is dropped; the next client is served.
TEST_F(DaemonRequests, AClientLeavingMidRequestDoesNotStopTheServing) {
    daemon_->listen();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::thread server([&] { daemon_->serve(stop[0]); });

    const int quitter = wire::connectSocket(daemon_->socketPath());
    ASSERT_GE(quitter, 0);
    const Bytes half{100, 0, 0, 0, static_cast<std::uint8_t>(Op::Scsi), 1, 0};
    ASSERT_EQ(::send(quitter, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
    ::close(quitter);

    const int client = wire::connectSocket(daemon_->socketPath());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(wire::sendFrame(client, request(Op::Count)));
    const auto answer = wire::recvFrame(client);
    ASSERT_TRUE(answer.has_value());
    wire::Reader r(*answer);
    EXPECT_EQ(r.u32(), 1u);
    ::close(client);

    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    server.join();
    ::close(stop[0]);
    ::close(stop[1]);
    EXPECT_FALSE(fs::exists(daemon_->socketPath()));
}

}  // namespace
}  // namespace vivev::sim
