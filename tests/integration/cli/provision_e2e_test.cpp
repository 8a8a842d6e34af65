// vivev provision end to end: three tokens served by vivev-sim, each card in a reader of its own in a
// private pcscd, one worker process per token. Judged by reading each token back through vivev-sim.

#include <gtest/gtest.h>
#include <signal.h>
#include <cstdlib>
#include <string_view>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "cli/exit_codes.h"
#include "device/language.h"
#include "device/string_table.h"
#include "tests/support/held_drive_lock.h"
#include "tests/support/sim_env.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vivev::test::runCommand;
using vivev::test::SimEnvironment;
using vivev::test::Spawned;
namespace fs = std::filesystem;
namespace exit = vivev::cli;

constexpr unsigned kTokens = 3;
constexpr const char* kAdminPin = "87654321";

class ProvisionEndToEnd : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (env_ == nullptr) {
            env_ = new SimEnvironment(VIVEV_SIM_EXE, VIVEV_EXE, 512, kTokens);
            env_->startDaemon();
            iso_ = makeIso("image", 3);
            std::ofstream(pinFile_ = env_->path("pin.txt")) << kAdminPin << "\n";
        }
    }
    static void End() {
        delete env_;
        env_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_NE(env_, nullptr);
        for (unsigned t = 1; t <= kTokens; ++t) {
            env_->sim("fault " + std::to_string(t) + " --clear");
        }
        const auto list = env_->listTokens();
        ASSERT_FALSE(list.is_null());
        ASSERT_EQ(list["tokens"].size(), kTokens) << list.dump();
    }

    // An ISO image of about `mib` MiB of random data made by genisoimage.
    static fs::path makeIso(const std::string& name, unsigned mib) {
        const auto tree = env_->path(name + "-tree");
        fs::create_directories(tree);
        std::mt19937 random(mib * 7919u);
        std::vector<char> data(std::size_t{mib} << 20);
        for (auto& b : data) {
            b = static_cast<char>(random());
        }
        std::ofstream(tree / "payload.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        const auto iso = env_->path(name + ".iso");
        EXPECT_EQ(runCommand("genisoimage -quiet -o " + iso.string() + " " + tree.string()).status, 0);
        return iso;
    }

    // Every step but the resize; without `format`, the image alone (so a fault on block writes
    // strikes the image and not the format, which writes with the same command).
    static std::string provisionArgs(bool format = true) {
        return std::string("provision ") + (format ? "--label PREPARED --yes " : "") + "--iso " +
               iso_.string() + " --verify --pin-stdin --json < " + pinFile_.string();
    }

    // Runs vivev; its standard output alone (the step lines on standard error are for people).
    static vivev::test::CommandOutput stdoutOf(const std::string& args) {
        return runCommand("(timeout -k 5 120 " + env_->vivevExe() + " " + args + " 2>/dev/null)");
    }

    // Runs provision; the report (standard output alone) parsed.
    static json provision(int& status, bool format = true) {
        const auto out = stdoutOf(provisionArgs(format));
        status = out.status;
        auto doc = json::parse(out.text, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << out.text;
        return doc;
    }

    static const json* tokenIn(const json& doc, unsigned number) {
        for (const auto& t : doc["tokens"]) {
            if (t["serial"] == SimEnvironment::serialOf(number)) {
                return &t;
            }
        }
        return nullptr;
    }

    // The token was prepared: every step said done, the flash is fsck-clean and the CD holds the image.
    static void expectPrepared(const json& doc, unsigned number, bool format = true) {
        const json* t = tokenIn(doc, number);
        ASSERT_NE(t, nullptr) << doc.dump(2);
        EXPECT_EQ((*t)["result"], "ok") << t->dump(2);
        EXPECT_EQ((*t)["done"],
                  format ? json({"pin", "format", "write", "verify"}) : json({"pin", "write", "verify"}))
            << t->dump(2);
        EXPECT_GT((*t)["seconds"].get<double>(), 0.0);
        const auto n = std::to_string(number);
        if (format) {
            const auto fsck = vivev::test::fsckFirstPartition(env_->dump("disk", "disk" + n + ".img", number),
                                                              env_->path(""));
            EXPECT_TRUE(fsck.clean) << "token " << n << ": " << fsck.text;
        }
        const auto cd = env_->dump("cd", "cd" + n + ".img", number);
        EXPECT_EQ(runCommand("cmp -s -n " + std::to_string(fs::file_size(iso_)) + " " + iso_.string() + " " +
                             cd.string())
                      .status,
                  0)
            << "token " << n << "'s CD-ROM differs from the image";
    }

    // The letter of a token's unit ("flash" or "cd") as `vivev list` gives it; empty when it has none.
    static std::string driveOf(unsigned number, const char* unit) {
        const auto list = env_->listTokens();
        for (const auto& t : list["tokens"]) {
            if (t["serial"] == SimEnvironment::serialOf(number) && t[unit].is_string()) {
                return t[unit].get<std::string>();
            }
        }
        return {};
    }

    static std::string fileText(const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::uint64_t commandCount(unsigned number) {
        return env_->status()["tokens"][number - 1]["commands"].get<std::uint64_t>();
    }

    static inline SimEnvironment* env_ = nullptr;
    static inline fs::path iso_;
    static inline fs::path pinFile_;
};

class EndProcesses : public ::testing::Environment {
public:
    void TearDown() override { ProvisionEndToEnd::End(); }
};
const auto* const kEndProcesses = ::testing::AddGlobalTestEnvironment(new EndProcesses);

TEST_F(ProvisionEndToEnd, EveryTokenIsPrepared) {
    int status = -1;
    const auto doc = provision(status);
    EXPECT_EQ(status, exit::kOk) << doc.dump(2);
    EXPECT_EQ(doc["succeeded"], kTokens);
    for (unsigned t = 1; t <= kTokens; ++t) {
        expectPrepared(doc, t);
    }
}

// One token goes wrong in its own way; it alone fails, with the step and the reason, and the others
// are prepared all the same.
struct OneBadToken {
    const char* name;
    const char* breakIt;  // vivev-sim arguments, applied to token 2
    const char* repair;   // vivev-sim arguments that undo it
    const char* result;
    const char* step;
    std::uint32_t message;
    int exitCode;
};

class ProvisionOneBadToken : public ProvisionEndToEnd, public ::testing::WithParamInterface<OneBadToken> {};

TEST_P(ProvisionOneBadToken, OnlyThatTokenFails) {
    const auto& c = GetParam();
    ASSERT_EQ(env_->sim(c.breakIt).status, 0);
    int status = -1;
    const auto doc = provision(status, false);
    env_->sim(c.repair);
    EXPECT_EQ(status, exit::kSomeFailed) << doc.dump(2);
    const json* bad = tokenIn(doc, 2);
    ASSERT_NE(bad, nullptr) << doc.dump(2);
    EXPECT_EQ((*bad)["result"], c.result) << bad->dump(2);
    EXPECT_EQ((*bad)["error"]["step"], c.step) << bad->dump(2);
    EXPECT_EQ((*bad)["error"]["message"], c.message) << bad->dump(2);
    EXPECT_EQ((*bad)["error"]["exit"], c.exitCode) << bad->dump(2);
    // The failed step and the ones after it are not claimed.
    for (const auto& step : (*bad)["done"]) {
        EXPECT_NE(step, c.step);
        EXPECT_NE(step, "verify");
    }
    expectPrepared(doc, 1, false);
    expectPrepared(doc, 3, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProvisionOneBadToken,
    ::testing::Values(OneBadToken{"WrongPin", "set-pin 2 admin 11112222", "set-pin 2 admin 87654321",
                                  "skipped", "pin", vivev::device::IDS_PIN_WRONG, exit::kWrongPin},
                      OneBadToken{"WriteFault", "fault 2 --prefix 2a --skip 10 --times 0", "fault 2 --clear",
                                  "failed", "write", vivev::device::IDS_CD_WRITE_BLOCK_ERROR, exit::kFailed},
                      OneBadToken{"UnpluggedMidWrite",
                                  "fault 2 --prefix 2a --skip 10 --action vanish-mid-transfer", "plug 2",
                                  "failed", "write", vivev::device::IDS_CD_WRITE_BLOCK_ERROR, exit::kFailed},
                      // Gone at its first interface query after the parent's list (which asks twice): in
                      // whichever worker's list that falls, the others list the remaining tokens and go on.
                      OneBadToken{"UnpluggedWhileTheWorkersList",
                                  "fault 2 --prefix 06364e --skip 2 --action vanish", "plug 2", "skipped",
                                  "pin", vivev::device::IDS_NO_DEVICE, exit::kNoDevice},
                      // Fails every interface question from the workers' lists on: every worker sees it
                      // in its list, and only its own worker minds.
                      OneBadToken{"StopsAnsweringAfterTheParentsList",
                                  "fault 2 --prefix 06364e --skip 2 --times 0", "fault 2 --clear", "failed",
                                  "pin", vivev::device::IDS_DEVICE_SEARCH_ERROR, exit::kFailed},
                      // Already in the parent's list: no worker is started for it.
                      OneBadToken{"DoesNotAnswer", "fault 2 --prefix 06364e --times 0", "fault 2 --clear",
                                  "failed", "pin", vivev::device::IDS_DEVICE_SEARCH_ERROR, exit::kFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// A token that does not answer is named, with why, by list, which counts as failed; the others are
// listed, and a command meant for one of them works. One meant for it fails saying why.
TEST_F(ProvisionEndToEnd, ATokenThatDoesNotAnswerStopsOnlyWhatIsMeantForIt) {
    const std::string cdOf[] = {{}, driveOf(1, "cd") + ":", driveOf(2, "cd") + ":"};
    ASSERT_FALSE(cdOf[1].size() < 2 || cdOf[2].size() < 2) << env_->listTokens().dump(2);
    ASSERT_EQ(env_->sim("fault 2 --prefix 06364e --times 0").status, 0);
    const auto listJson = stdoutOf("--lang en list --json");
    const auto listText = env_->vivev("list");
    const auto infoOther = env_->vivev("info " + cdOf[1]);
    const auto infoIt = env_->vivev("info " + cdOf[2]);
    env_->sim("fault 2 --clear");

    EXPECT_EQ(listJson.status, exit::kFailed) << listJson.text;
    const auto doc = json::parse(listJson.text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << listJson.text;
    ASSERT_EQ(doc["tokens"].size(), kTokens - 1) << doc.dump(2);
    ASSERT_EQ(doc["unreadable"].size(), 1u) << doc.dump(2);
    EXPECT_EQ(doc["unreadable"][0]["serial"], SimEnvironment::serialOf(2)) << doc.dump(2);
    EXPECT_NE(doc["unreadable"][0]["letters"].get<std::string>().find(cdOf[2]), std::string::npos);
    EXPECT_EQ(doc["unreadable"][0]["error"]["text"], "Error getting the interface name") << doc.dump(2);

    EXPECT_EQ(listText.status, exit::kFailed) << listText.text;
    for (unsigned n : {1u, 3u}) {
        EXPECT_NE(listText.text.find(SimEnvironment::serialOf(n)), std::string::npos) << listText.text;
    }
    EXPECT_NE(listText.text.find(SimEnvironment::serialOf(2) + ") не отвечает"), std::string::npos)
        << listText.text;

    EXPECT_EQ(infoOther.status, exit::kOk) << infoOther.text;
    EXPECT_EQ(infoIt.status, exit::kFailed) << infoIt.text;
    EXPECT_NE(infoIt.text.find("не отвечает: Ошибка получения наименования интерфейса"), std::string::npos)
        << infoIt.text;
}

// Another program holds token 1's drive lock: its worker waits and, without a terminal, says once
// that it waits; the other workers, whose locks are free at once,
// never say so. Once the lock is free every token is prepared.
TEST_F(ProvisionEndToEnd, OnlyALastingLockWaitIsLogged) {
    const std::string flash = driveOf(1, "flash");
    ASSERT_FALSE(flash.empty());
    const auto report = env_->path("locked-provision.json");
    const auto steps = env_->path("locked-provision.log");
    std::unique_ptr<Spawned> run;
    {
        const vivev::test::HeldDriveLock lock(flash[0]);
        run = std::make_unique<Spawned>(
            "timeout -k 5 120 " + env_->vivevExe() + " --lang en " + provisionArgs() + " 2>" + steps.string(),
            report);
        EXPECT_FALSE(run->wait(4s)) << run->output();
    }
    ASSERT_EQ(run->wait(120s), exit::kOk) << run->output();
    const auto doc = json::parse(run->output(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run->output();
    for (unsigned t = 1; t <= kTokens; ++t) {
        expectPrepared(doc, t);
    }
    const std::string log = fileText(steps);
    const std::string waiting = "waiting for the drive's lock";
    const std::string tokenOne = SimEnvironment::serialOf(1) + " ";
    EXPECT_NE(log.find(tokenOne), std::string::npos) << log;
    std::size_t waits = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(waiting) != std::string::npos) {
            ++waits;
            EXPECT_TRUE(line.starts_with(tokenOne)) << line;
        }
    }
    EXPECT_EQ(waits, 1u) << log;
}

// Ctrl-C while the images are being written: every worker stops, the report says where each token
// was, and no token is said to be prepared.
TEST_F(ProvisionEndToEnd, CtrlCStopsEveryWorker) {
    // Slow block writes make each image take about 50 s (256 writes of 64 KiB, 200 ms each). A worker
    // that starts late lists the tokens while the others write, and each of its questions to a
    // writing token waits for that token's write: the image must outlast that start by far, on a
    // loaded machine too.
    static const fs::path bigIso = makeIso("big-image", 16);
    for (unsigned t = 1; t <= kTokens; ++t) {
        ASSERT_EQ(
            env_->sim("fault " + std::to_string(t) + " --prefix 2a --action delay --delay-ms 200 --times 0")
                .status,
            0);
    }
    const auto out = env_->path("interrupted.json");
    const auto log = env_->path("interrupted.log");
    Spawned run("timeout -k 5 300 " + env_->vivevExe() + " --lang en provision --iso " + bigIso.string() +
                    " --verify --pin-stdin --json < " + pinFile_.string() + " 2> " + log.string(),
                out);
    // Interrupted once every worker says it is writing.
    auto writing = [&log] {
        const std::string said = fileText(log);
        unsigned n = 0;
        for (unsigned t = 1; t <= kTokens; ++t) {
            n += said.find(SimEnvironment::serialOf(t) + " write: started") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    const auto waitUntil = std::chrono::steady_clock::now() + 120s;
    while (writing() < kTokens && std::chrono::steady_clock::now() < waitUntil && !run.wait(0ms)) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(500ms);
    const bool allWriting = writing() == kTokens;
    run.kill(SIGINT);
    const auto status = run.wait(60s);
    const std::string said = fileText(log);
    ASSERT_TRUE(status.has_value()) << "provision did not stop after Ctrl-C: " << said;
    ASSERT_TRUE(allWriting) << "not every worker was writing before the Ctrl-C: " << said;
    EXPECT_EQ(*status, exit::kSomeFailed) << said;
    const auto doc = json::parse(run.output(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.output();
    EXPECT_TRUE(doc["interrupted"].get<bool>());
    EXPECT_EQ(doc["succeeded"], 0);
    for (const auto& t : doc["tokens"]) {
        EXPECT_EQ(t["result"], "interrupted") << t.dump(2);
        EXPECT_EQ(t["error"]["step"], "write") << t.dump(2);
        EXPECT_EQ(t["done"], json({"pin"})) << t.dump(2);
    }
}

// One worker is killed while it writes its image: that token alone fails, with the step it was at
// and how its worker ended, the others are prepared, and the killed worker's drive lock does not
// keep the next run from that token.
TEST_F(ProvisionEndToEnd, AKilledWorkerFailsOnlyItsToken) {
    static const fs::path bigIso = makeIso("kill-image", 16);
    ASSERT_EQ(env_->sim("fault 2 --prefix 2a --action delay --delay-ms 200 --times 0").status, 0);
    const auto out = env_->path("killed-worker.json");
    const auto log = env_->path("killed-worker.log");
    Spawned run("timeout -k 5 300 " + env_->vivevExe() + " --lang en provision --iso " + bigIso.string() +
                    " --pin-stdin --json < " + pinFile_.string() + " 2> " + log.string(),
                out);
    const std::string writing = SimEnvironment::serialOf(2) + " write: started";
    auto said = [&log] { return fileText(log); };
    const auto waitUntil = std::chrono::steady_clock::now() + 120s;
    while (said().find(writing) == std::string::npos && std::chrono::steady_clock::now() < waitUntil &&
           !run.wait(0ms)) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(said().find(writing), std::string::npos) << said();
    // Only this run's worker (a child of the provision that `timeout` started): tests that run at
    // the same time have tokens of the same serials. The bracket keeps the pattern from matching
    // the shell that runs pkill.
    EXPECT_EQ(runCommand("pkill -KILL -P \"$(pgrep -d, -P " + std::to_string(run.pid()) +
                         ")\" -f -- '--seria[l] " + SimEnvironment::serialOf(2) + "'")
                  .status,
              0);
    const auto status = run.wait(120s);
    ASSERT_TRUE(status.has_value()) << said();
    EXPECT_EQ(*status, exit::kSomeFailed) << said();
    const auto doc = json::parse(run.output(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.output();
    EXPECT_EQ(doc["succeeded"], kTokens - 1) << doc.dump(2);
    const json* killed = tokenIn(doc, 2);
    ASSERT_NE(killed, nullptr) << doc.dump(2);
    EXPECT_EQ((*killed)["result"], "failed") << killed->dump(2);
    EXPECT_EQ((*killed)["error"]["step"], "write") << killed->dump(2);
    EXPECT_NE((*killed)["error"]["text"].get<std::string>().find("the worker was ended by signal 9"),
              std::string::npos)
        << killed->dump(2);
    for (unsigned t : {1u, 3u}) {
        const json* other = tokenIn(doc, t);
        ASSERT_NE(other, nullptr) << doc.dump(2);
        EXPECT_EQ((*other)["result"], "ok") << other->dump(2);
    }

    env_->sim("fault 2 --clear");
    int again = -1;
    const auto next = provision(again, false);
    EXPECT_EQ(again, exit::kOk) << next.dump(2);
    expectPrepared(next, 2, false);
}

// A resize comes first and waits for each token to be plugged in again (here: the daemon re-plugs a
// token once its worker says so), then the format runs on the new layout.
TEST_F(ProvisionEndToEnd, AResizeWaitsForTheReplug) {
    constexpr unsigned kNewCdMiB = 256;
    const auto report = env_->path("resize.json");
    const auto log = env_->path("resize.log");
    Spawned run("timeout -k 5 120 " + env_->vivevExe() + " --lang en provision --cd-mib " +
                    std::to_string(kNewCdMiB) + " --label RESIZED --yes --pin-stdin --json < " +
                    pinFile_.string() + " 2> " + log.string(),
                report);
    std::vector<bool> replugged(kTokens, false);
    for (int i = 0; i < 600 && !run.wait(0ms); ++i) {
        const std::string said = fileText(log);
        for (unsigned t = 1; t <= kTokens; ++t) {
            if (!replugged[t - 1] &&
                said.find(SimEnvironment::serialOf(t) + " replug: started") != std::string::npos) {
                EXPECT_EQ(env_->sim("replug " + std::to_string(t)).status, 0);
                replugged[t - 1] = true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto status = run.wait(60s);
    ASSERT_TRUE(status.has_value());
    const auto doc = json::parse(run.output(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.output();
    EXPECT_EQ(*status, exit::kOk) << doc.dump(2);
    for (const auto& t : doc["tokens"]) {
        EXPECT_EQ(t["done"], json({"pin", "resize", "replug", "format"})) << t.dump(2);
    }
    const auto list =
        env_->vivev("info " + env_->listTokens()["tokens"][1]["cd"].get<std::string>() + " --json");
    const auto info = json::parse(list.text, nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << list.text;
    EXPECT_EQ(info["cdSizeMiB"], kNewCdMiB) << list.text;
    for (unsigned t = 1; t <= kTokens; ++t) {
        const auto fsck = vivev::test::fsckFirstPartition(
            env_->dump("disk", "resized" + std::to_string(t) + ".img", t), env_->path(""));
        EXPECT_TRUE(fsck.clean) << "token " << t << ": " << fsck.text;
    }
}

// The table in either language: the chosen tokens only, the step done, and the result column where
// the heading puts it (counted in characters, so Cyrillic does not shift it).
TEST_F(ProvisionEndToEnd, TheTableNamesEveryToken) {
    struct Case {
        const char* language;
        const char* resultHeading;
        const char* stepDone;
        const char* result;
    };
    const Case cases[] = {
        {"en", "result", "format", "ok"},
        {"ru", "результат", "форматирование", "готово"},
    };
    // Characters before `word` in `line`.
    const auto column = [](const std::string& line, const std::string& word) {
        const auto at = line.find(word);
        return at == std::string::npos ? std::string::npos
                                       : static_cast<std::size_t>(std::count_if(
                                             line.begin(), line.begin() + static_cast<long>(at), [](char ch) {
                                                 return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                                             }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const auto out =
            stdoutOf(std::string("--lang ") + c.language + " provision --label TABLE --yes --serial " +
                     SimEnvironment::serialOf(1) + " --serial " + SimEnvironment::serialOf(3));
        EXPECT_EQ(out.status, exit::kOk) << out.text;
        EXPECT_EQ(out.text.find(SimEnvironment::serialOf(2)), std::string::npos) << out.text;
        std::istringstream lines(out.text);
        std::string heading;
        std::getline(lines, heading);
        const auto resultAt = column(heading, c.resultHeading);
        ASSERT_NE(resultAt, std::string::npos) << out.text;
        for (unsigned t : {1u, 3u}) {
            std::string line;
            std::getline(lines, line);
            EXPECT_EQ(line.rfind(SimEnvironment::serialOf(t), 0), 0u) << out.text;
            EXPECT_NE(line.find(c.stepDone), std::string::npos) << out.text;
            EXPECT_EQ(column(line, std::string(" ") + c.result + " "), resultAt - 1) << out.text;
            // The time is right-aligned under its heading: both lines end in the same column.
            EXPECT_EQ(column(line + "\n", "\n"), column(heading + "\n", "\n")) << out.text;
        }
    }
}

// Input that cannot work is refused before any PIN is asked or token touched.
TEST_F(ProvisionEndToEnd, BadInputIsRefusedUpFront) {
    struct Case {
        const char* args;
        int exitCode;
    };
    const Case cases[] = {
        {"provision --yes", exit::kUsage},
        {"provision --iso /nonexistent.iso --pin-stdin", exit::kUsage},
        {"provision --iso /tmp --pin-stdin", exit::kUsage},
        {"provision --verify --label X --yes", exit::kUsage},
        {"provision --cd-mib 200 --yes --pin-stdin", exit::kUsage},
        {"provision --label X --yes --serial TV9999999999", exit::kNoDevice},
    };
    for (const auto& c : cases) {
        const auto before = commandCount(1);
        const auto out = env_->vivev(std::string(c.args) + " < /dev/null");
        EXPECT_EQ(out.status, c.exitCode) << c.args << ": " << out.text;
        EXPECT_LT(commandCount(1) - before, 100u) << c.args << " worked on the token";
    }
}

}  // namespace
