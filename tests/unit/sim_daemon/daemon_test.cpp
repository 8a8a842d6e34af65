// The daemon's request handling in-process: malformed requests get the refusal answer, and a client
// that goes away in the middle of a request leaves the daemon serving the others.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
    explicit DaemonRequests(std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(5000),
                            unsigned tokens = 1) {
        std::string templ = (fs::temp_directory_path() / "vivev-daemon-XXXXXX").string();
        EXPECT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        DaemonOptions options;
        options.stateDir = dir_;
        options.socketPath = (dir_ / "sim.sock").string();
        options.flashMiB = 64;
        options.cdMiB = 16;
        options.requestTimeout = requestTimeout;
        options.tokens = tokens;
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

// The daemon serving on its socket in a thread for the length of a test.
class Serving {
public:
    explicit Serving(SimDaemon& daemon) {
        daemon.listen();
        EXPECT_EQ(::pipe(stop_), 0);
        thread_ = std::thread([this, &daemon] { daemon.serve(stop_[0]); });
    }
    ~Serving() {
        EXPECT_EQ(::write(stop_[1], "x", 1), 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// A fresh connection's Count answer, or nothing when the daemon does not serve.
std::optional<std::uint32_t> countOn(const std::string& socket) {
    const int fd = wire::connectSocket(socket);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> count;
    try {
        if (wire::sendFrame(fd, Bytes{static_cast<std::uint8_t>(Op::Count)})) {
            if (auto answer = wire::recvFrame(fd, std::chrono::seconds(10))) {
                wire::Reader r(*answer);
                count = r.u32();
            }
        }
    } catch (const wire::WireError&) {
    }
    ::close(fd);
    return count;
}

nlohmann::json controlAnswer(SimDaemon& daemon, const std::string& text) {
    const auto answer =
        daemon.handle(wire::Writer().u8(static_cast<std::uint8_t>(Op::Control)).text(text).take());
    wire::Reader r(answer);
    return nlohmann::json::parse(r.text());
}

// The parser's message quotes the bad byte; the answer must still be written, and the daemon live.
TEST_F(DaemonRequests, ControlTextWithInvalidUtf8IsAnErrorAnswerAndServingGoesOn) {
    const auto j = controlAnswer(*daemon_, "{\"cmd\": \"\xff\"}");
    EXPECT_FALSE(j.value("ok", true));

    Serving serving(*daemon_);
    const int fd = wire::connectSocket(daemon_->socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wire::sendFrame(
        fd, wire::Writer().u8(static_cast<std::uint8_t>(Op::Control)).text("{\"cmd\": \"\xff\"}").take()));
    const auto answer = wire::recvFrame(fd, std::chrono::seconds(10));
    ::close(fd);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(countOn(daemon_->socketPath()), 1u);
}

// Numbers that are not whole, or do not fit, are refused with a clear error; before, a token number of
// 1e300 was turned into an integer without a range check (undefined behaviour).
TEST_F(DaemonRequests, NumbersThatAreNotWholeOrDoNotFitAreRefused) {
    for (const char* request :
         {R"({"cmd": "unplug", "token": 2.7e98})", R"({"cmd": "unplug", "token": 1.5})",
          R"({"cmd": "unplug", "token": "1"})", R"({"cmd": "fault", "token": 1, "senseKey": 300})",
          R"({"cmd": "fault", "token": 1, "delayMs": -1})",
          R"({"cmd": "set-pin", "token": 1, "pin": "admin", "value": "1234", "tries": 1e300})"}) {
        const auto j = controlAnswer(*daemon_, request);
        EXPECT_FALSE(j.value("ok", true)) << request;
        EXPECT_FALSE(j.value("error", std::string()).empty()) << request;
    }
    const auto j = controlAnswer(*daemon_, R"({"cmd": "unplug", "token": 1})");
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
}

// What the daemon keeps of a token is private to its owner; a refused start leaves nothing behind.
TEST_F(DaemonRequests, TokenStateIsPrivate) {
    const auto token = dir_ / "tokens" / "1";
    EXPECT_EQ(fs::status(token / "token.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "tokens").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A state folder of its own, removed however the test ends, and small tokens.
class DaemonStart : public ::testing::Test {
protected:
    DaemonStart() {
        std::string templ = (fs::temp_directory_path() / "vivev-daemon-XXXXXX").string();
        EXPECT_NE(::mkdtemp(templ.data()), nullptr);
        options_.stateDir = templ;
        options_.flashMiB = 64;
    }
    ~DaemonStart() override {
        std::error_code ec;
        fs::remove_all(options_.stateDir, ec);
    }

    DaemonOptions options_;
};

TEST_F(DaemonStart, ACdNotSmallerThanTheFlashLeavesNoTokenFolder) {
    DaemonOptions options = options_;
    options.cdMiB = 64;
    EXPECT_THROW(SimDaemon{options}, DaemonError);
    EXPECT_FALSE(fs::exists(options.stateDir / "tokens" / "1"));
}

// A token's type is chosen when it is made and kept in its state: one of a type without a layout is
// refused before anything is written, and a later start does not change an existing token's type.
TEST_F(DaemonStart, ATokensDeviceTypeIsKeptAndAnUnknownOneRefused) {
    DaemonOptions options = options_;
    options.deviceType = 99;
    EXPECT_THROW(SimDaemon{options}, DaemonError);
    EXPECT_FALSE(fs::exists(options.stateDir / "tokens" / "1"));

    const auto unitsOfFirstToken = [](SimDaemon& daemon) {
        const auto answer =
            daemon.handle(wire::Writer().u8(static_cast<std::uint8_t>(Op::Describe)).u32(1).take());
        wire::Reader r(answer);
        EXPECT_EQ(r.u8(), 0);
        return wire::getDescription(r).units.size();
    };
    options.deviceType = 3;  // a flash partition alone
    {
        SimDaemon daemon(options);
        EXPECT_EQ(unitsOfFirstToken(daemon), 1u);
    }
    options.deviceType = 21;
    {
        SimDaemon daemon(options);
        EXPECT_EQ(unitsOfFirstToken(daemon), 1u);
    }
}

// Found by fuzzing the state loaders: every refused start kept the folder's lock file open, so a
// second try in the same process was told the folder was in use, and descriptors ran out.
TEST_F(DaemonStart, ARefusedStartLetsGoOfTheFolder) {
    const fs::path token = options_.stateDir / "tokens" / "1";
    fs::create_directories(token);
    std::ofstream(token / "token.json") << "{\"version\": 1, \"serial\": ";
    const DaemonOptions& options = options_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            SimDaemon daemon(options);
            ADD_FAILURE() << "a corrupt token file was accepted";
        } catch (const DaemonError& e) {
            EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
        }
    }
}

class DaemonInOddFolder : public ::testing::Test {};

TEST_F(DaemonInOddFolder, StatusOfAStateFolderWhosePathIsNotUtf8Answers) {
    std::string templ = (fs::temp_directory_path() / "vivev-daemon-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path top = templ;
    const fs::path state = top / "state-\xff\xfe";
    fs::create_directories(state);
    {
        DaemonOptions options;
        options.stateDir = state;
        options.socketPath = (top / "sim.sock").string();
        options.flashMiB = 64;
        options.cdMiB = 16;
        SimDaemon daemon(options);
        const auto j = controlAnswer(daemon, R"({"cmd": "status"})");
        EXPECT_TRUE(j.value("ok", false)) << j.dump();
        ASSERT_EQ(j["tokens"].size(), 1u);
        EXPECT_NE(j["tokens"][0]["dir"].get<std::string>().find("state-"), std::string::npos);
    }
    fs::remove_all(top);
}

class DaemonDeadlines : public DaemonRequests {
protected:
    DaemonDeadlines() : DaemonRequests(std::chrono::milliseconds(1500)) {}
};

// One client trickling a request byte by byte must not hold up another; and a request that takes
// longer than the limit as a whole is dropped even though each byte came in time.
TEST_F(DaemonDeadlines, ATricklingClientHoldsUpNobodyAndIsDroppedAtTheDeadline) {
    Serving serving(*daemon_);
    const int slow = wire::connectSocket(daemon_->socketPath());
    ASSERT_GE(slow, 0);
    const auto request =
        wire::frame(wire::Writer().u8(static_cast<std::uint8_t>(Op::Describe)).u32(1).take());
    ASSERT_EQ(::send(slow, request.data(), 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(countOn(daemon_->socketPath()), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    bool dropped = false;
    for (std::size_t i = 1; i < request.size() && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        dropped = ::send(slow, request.data() + i, 1, MSG_NOSIGNAL) != 1;
    }
    if (!dropped) {
        char byte = 0;
        dropped = ::recv(slow, &byte, 1, 0) <= 0;  // no answer: the connection ends
    }
    EXPECT_TRUE(dropped);
    ::close(slow);
    EXPECT_EQ(countOn(daemon_->socketPath()), 1u);
}

class DaemonTwoTokens : public DaemonRequests {
protected:
    DaemonTwoTokens() : DaemonRequests(std::chrono::milliseconds(5000), 2) {}
};

// A slow command holds up its own token only: while token 1 takes seconds over a command, another
// client gets its answers about token 2.
TEST_F(DaemonTwoTokens, ASlowTokenHoldsUpOnlyItsOwnClients) {
    const auto fault = controlAnswer(
        *daemon_, R"({"cmd": "fault", "token": 1, "prefix": "00", "action": "delay", "delayMs": 3000})");
    ASSERT_TRUE(fault.value("ok", false)) << fault.dump();
    Serving serving(*daemon_);
    const auto ask = [this](const Bytes& payload) -> std::optional<Bytes> {
        const int fd = wire::connectSocket(daemon_->socketPath());
        if (fd < 0) {
            return std::nullopt;
        }
        std::optional<Bytes> answer;
        if (wire::sendFrame(fd, payload)) {
            answer = wire::recvFrame(fd, std::chrono::seconds(10));
        }
        ::close(fd);
        return answer;
    };
    const std::vector<std::uint8_t> testUnitReady{0x00, 0, 0, 0, 0, 0};
    std::atomic<bool> slowAnswered = false;
    std::thread slow([&] {
        const auto answer = ask(wire::Writer()
                                    .u8(static_cast<std::uint8_t>(Op::Scsi))
                                    .u32(1)
                                    .u8(0)
                                    .bytes(testUnitReady)
                                    .bytes({})
                                    .u32(0)
                                    .take());
        EXPECT_TRUE(answer.has_value());
        slowAnswered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow command is under way

    const auto described = ask(wire::Writer().u8(static_cast<std::uint8_t>(Op::Describe)).u32(2).take());
    EXPECT_FALSE(slowAnswered) << "token 2 was answered only after token 1's slow command";
    ASSERT_TRUE(described.has_value());
    wire::Reader r(*described);
    ASSERT_EQ(r.u8(), 0);
    EXPECT_EQ(wire::getDescription(r).serial, "TV0000000002");
    EXPECT_EQ(countOn(daemon_->socketPath()), 2u);
    EXPECT_FALSE(slowAnswered);
    slow.join();
}

}  // namespace
}  // namespace vivev::sim
