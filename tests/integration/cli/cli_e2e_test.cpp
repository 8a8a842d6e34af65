// End to end across processes: vivev-sim serves a token, a private pcscd holds its card, and the vivev
// program works on it; the results are judged by reading the token back through vivev-sim.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "device/string_table.h"
#include "tests/support/held_drive_lock.h"
#include "tests/support/sim_env.h"

namespace {

using namespace std::chrono_literals;
using vivev::test::runCommand;
using vivev::test::SimEnvironment;
using vivev::test::Spawned;
namespace fs = std::filesystem;

namespace exit = vivev::cli;

constexpr const char* kAdminPin = "87654321";

class CliEndToEnd : public ::testing::Test {
public:
    // Every test shares one pcscd and one daemon; a test that stops the daemon starts it again.
    static void SetUpTestSuite() {
        if (env_ == nullptr) {
            env_ = new SimEnvironment(VIVEV_SIM_EXE, VIVEV_EXE, 512);
            env_->startDaemon();
        }
    }
    static void End() {
        delete env_;
        env_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_NE(env_, nullptr);
        if (!env_->daemonAnswers()) {
            env_->startDaemon();  // an earlier test left it stopped
        }
        env_->sim("fault 1 --clear");
        const auto list = env_->listTokens();
        ASSERT_FALSE(list.is_null());
        ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
        flash_ = list["tokens"][0]["flash"];
        cd_ = list["tokens"][0]["cd"];
    }

    static SimEnvironment& env() { return *env_; }
    static fs::path path(const std::string& name) { return env_->path(name); }

    // An ISO image of about `mib` MiB of random data made by genisoimage.
    static fs::path makeIso(const std::string& name, unsigned mib) {
        const auto tree = path(name + "-tree");
        fs::create_directories(tree);
        std::ofstream(tree / "readme.txt") << "image " << name << " of the CD-ROM partition\n";
        std::mt19937 random(mib * 7919u + static_cast<unsigned>(name.size()));
        std::vector<char> data(std::size_t{mib} << 20);
        for (auto& b : data) {
            b = static_cast<char>(random());
        }
        std::ofstream(tree / "payload.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        const auto iso = path(name + ".iso");
        EXPECT_EQ(runCommand("genisoimage -quiet -o " + iso.string() + " " + tree.string()).status, 0);
        return iso;
    }

    // A file holding the PIN line for --pin-stdin.
    static std::string pinFile(const std::string& pin) {
        const auto file = path("pin-" + pin + ".txt");
        std::ofstream(file) << pin << "\n";
        return file.string();
    }

    static vivev::test::CommandOutput writeIso(const fs::path& iso, const std::string& pin,
                                               const std::string& options = "") {
        return env_->vivev(options + "write-iso " + cd_ + " " + iso.string() + " --pin-stdin < " +
                           pinFile(pin));
    }

    // Whether the CD-ROM unit starts with the image.
    static bool cdHolds(const fs::path& iso) {
        const auto cd = env_->dump("cd", "cd-now.img");
        return runCommand("cmp -s -n " + std::to_string(fs::file_size(iso)) + " " + iso.string() + " " +
                          cd.string())
                   .status == 0;
    }

    static std::uint64_t commandCount() {
        return env_->status()["tokens"][0]["commands"].get<std::uint64_t>();
    }

    // Starts `vivev write-iso` with the right PIN while every block write takes `delayMs` in the
    // token, and returns once the image writing is under way.
    static std::unique_ptr<Spawned> startSlowWrite(const fs::path& iso, unsigned delayMs) {
        EXPECT_EQ(env_->sim("fault 1 --prefix 2a --action delay --delay-ms " + std::to_string(delayMs) +
                            " --times 0")
                      .status,
                  0);
        const auto before = commandCount();
        auto writer =
            std::make_unique<Spawned>("timeout -k 5 60 " + env_->vivevExe() + " write-iso " + cd_ + " " +
                                          iso.string() + " --pin-stdin < " + pinFile(kAdminPin),
                                      path("writer.out"));
        // Listing and the first block writes are behind us once a good number of commands went by.
        for (int i = 0; i < 400 && commandCount() < before + kCommandsBeforeWriting; ++i) {
            std::this_thread::sleep_for(25ms);
        }
        return writer;
    }

    // The administrator PIN's tries left, as `vivev info --json` shows them; -1 when not shown.
    static int AdminTriesLeft() {
        const auto j = nlohmann::json::parse(env().vivev("info " + cd_ + " --json").text, nullptr, false);
        return j.is_discarded() || !j["adminPinTriesLeft"].is_number() ? -1
                                                                       : j["adminPinTriesLeft"].get<int>();
    }

    static constexpr std::uint64_t kCommandsBeforeWriting = 60;
    static inline SimEnvironment* env_ = nullptr;
    static inline std::string flash_;
    static inline std::string cd_;
};

class EndProcesses : public ::testing::Environment {
public:
    void TearDown() override { CliEndToEnd::End(); }
};
const auto* const kEndProcesses = ::testing::AddGlobalTestEnvironment(new EndProcesses);

TEST_F(CliEndToEnd, ListSeesTheDaemonsToken) {
    const auto j = env().listTokens();
    const auto& t = j["tokens"][0];
    EXPECT_EQ(t["serial"], "TV0000000001");
    EXPECT_EQ(t["interface"], "HID");
    EXPECT_TRUE(t["cd"].is_string());
    EXPECT_TRUE(t["flash"].is_string());
    // The daemon's units exist on no machine: no node and no mount point, stated as null.
    for (const char* field : {"cdNode", "cdMount", "flashNode", "flashMount"}) {
        EXPECT_TRUE(t.contains(field) && t[field].is_null()) << field << ": " << t.dump();
    }
}

TEST_F(CliEndToEnd, FormatLeavesACleanVolume) {
    const auto formatted = env().vivev("format " + flash_ + " --label DATA --yes");
    ASSERT_EQ(formatted.status, exit::kOk) << formatted.text;
    const auto fsck = vivev::test::fsckFirstPartition(env().dump("disk", "disk.img"), path(""));
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

TEST_F(CliEndToEnd, FormatWithoutConfirmationChangesNothing) {
    ASSERT_EQ(env().vivev("format " + flash_ + " --label BEFORE --yes").status, exit::kOk);
    const auto before = env().dump("disk", "disk-unconfirmed-before.img");
    // No terminal and no --yes: refused as cancelled.
    const auto refused = env().vivev("format " + flash_ + " --label AFTER < /dev/null");
    EXPECT_EQ(refused.status, exit::kCancelled) << refused.text;
    const auto after = env().dump("disk", "disk-unconfirmed-after.img");
    EXPECT_EQ(runCommand("cmp -s " + before.string() + " " + after.string()).status, 0);
}

// The messages, the help and the usage errors follow the locale: English for an English one, Russian
// for a Russian one, for C and when nothing is set; --lang and VIVEV_LANG choose over it.
TEST_F(CliEndToEnd, TheLanguageFollowsTheLocale) {
    struct Case {
        const char* environment;
        const char* args;
        const char* words;
        int status = exit::kOk;
    };
    const std::vector<Case> cases = {
        {"LANG=en_US.UTF-8", "list", "TessoraVivev( {cd} - CD drive, {flash} - Removable disk )"},
        {"LANG=ru_RU.UTF-8", "list", "TessoraVivev( {cd} - CD-диск, {flash} - Съемный диск )"},
        {"LANG=C", "list", "CD-диск"},
        {"", "list", "CD-диск"},
        {"LC_ALL=en_US.UTF-8 LANG=ru_RU.UTF-8", "list", "CD drive"},
        {"LANG=en_US.UTF-8", "--lang ru list", "CD-диск"},
        {"LANG=ru_RU.UTF-8", "--lang en list", "CD drive"},
        {"LANG=ru_RU.UTF-8 VIVEV_LANG=en", "list", "CD drive"},
        {"LANG=en_US.UTF-8", "--help", "Tessora Vivev tokens: list, information"},
        {"LANG=en_US.UTF-8", "--help", "Exit codes: 0 done"},
        {"LANG=en_US.UTF-8", "format --help",
         "  --label TEXT                volume label, up to 11 characters"},
        {"LANG=ru_RU.UTF-8", "--help", "Токены Tessora Vivev: список, сведения"},
        {"LANG=ru_RU.UTF-8", "--help", "Коды завершения: 0 выполнено"},
        {"LANG=C", "--help", "Использование:"},
        {"", "format --help", "  --label ТЕКСТ               метка тома, не более 11 символов"},
        {"LANG=en_US.UTF-8", "--lang ru --help", "  list                        подключенные токены"},
        {"LANG=ru_RU.UTF-8", "--lang=en write-iso --help", "read the administrator PIN from standard input"},
        {"LANG=ru_RU.UTF-8 VIVEV_LANG=en", "--help", "Subcommands:"},
        {"LANG=C", "resize-cd {cd} 100", "вне диапазона от 128 до 8192", exit::kUsage},
        {"LANG=C", "frobnicate", "неизвестная команда «frobnicate»", exit::kUsage},
        {"LANG=en_US.UTF-8", "resize-cd {cd} 100", "Value 100 not in range 128 to 8192", exit::kUsage},
        {"LANG=en_US.UTF-8", "info {cd}", "Serial number"},
        {"LANG=C", "info {cd}", "Серийный номер"},
        // The command line's own messages.
        {"LANG=C", "interface {flash}", "текущий HID, по умолчанию "},
        {"LANG=en_US.UTF-8", "interface {flash}", "current HID, default "},
        {"LANG=ru_RU.UTF-8", "info Z:", "ни у одного токена нет диска Z:", exit::kNoDevice},
        {"LANG=en_US.UTF-8", "info Z:", "no token has drive Z:", exit::kNoDevice},
        {"", "format /nowhere/at/all --yes --label X",
         "«/nowhere/at/all» не является ни узлом устройства, ни точкой монтирования", exit::kNoDevice},
        {"LANG=C", "readers", "  (карта вставлена)"},
        {"LANG=en_US.UTF-8", "readers", "  (card present)"},
        {"LANG=C", "provision --yes", "нечего делать: укажите --label, --iso или --cd-mib", exit::kUsage},
        {"LANG=en_US.UTF-8", "provision --yes", "nothing to do: give --label, --iso or --cd-mib",
         exit::kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.args);
        // The test's own drive letters, whatever the machine gave.
        const auto letters = [](std::string text) {
            for (const auto& [from, to] :
                 {std::pair{std::string("{cd}"), cd_}, std::pair{std::string("{flash}"), flash_}}) {
                if (const auto at = text.find(from); at != std::string::npos) {
                    text.replace(at, from.size(), to);
                }
            }
            return text;
        };
        const std::string args = letters(c.args);
        const auto out =
            runCommand("env -u VIVEV_LANG -u LC_ALL -u LC_MESSAGES -u LANG " + std::string(c.environment) +
                       " timeout -k 5 60 " + env().vivevExe() + " " + args);
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(letters(c.words)), std::string::npos) << out.text;
    }
}

// A label of 12 characters is refused (not cut), and the message gives the limit.
TEST_F(CliEndToEnd, ALabelOfTwelveCharactersIsRefusedNamingTheLimit) {
    const auto before = env().dump("disk", "disk-long-label-before.img");
    const auto refused = env().vivev("format " + flash_ + " --label ABCDEFGHIJKL --yes");
    EXPECT_EQ(refused.status, exit::kUsage) << refused.text;
    EXPECT_NE(refused.text.find("не более 11 символов"), std::string::npos) << refused.text;
    const auto after = env().dump("disk", "disk-long-label-after.img");
    EXPECT_EQ(runCommand("cmp -s " + before.string() + " " + after.string()).status, 0);
}

// Two formatting processes meet at the device lock: while another program holds it, both wait
// without touching the token; once it is free they run one after the other and both succeed.
TEST_F(CliEndToEnd, TwoFormatsAtOnceWaitForTheDeviceLock) {
    std::unique_ptr<Spawned> first, second;
    {
        const vivev::test::HeldDriveLock lock(flash_[0]);
        const std::string format = "timeout -k 5 60 " + env().vivevExe() + " format " + flash_ + " --yes";
        first = std::make_unique<Spawned>(format + " --label FIRST", path("first.out"));
        second = std::make_unique<Spawned>(format + " --label SECOND", path("second.out"));
        EXPECT_FALSE(first->wait(1500ms)) << first->output();
        EXPECT_FALSE(second->wait(0ms)) << second->output();
    }
    EXPECT_EQ(first->wait(60s), exit::kOk) << first->output();
    EXPECT_EQ(second->wait(60s), exit::kOk) << second->output();
    const auto image = env().dump("disk", "disk-twice.img");
    const auto fsck = vivev::test::fsckFirstPartition(image, path(""));
    EXPECT_TRUE(fsck.clean) << fsck.text;
    // The volume is one whole format: its label is one of the two, not a mix.
    const auto part = vivev::test::readFirstPartition(image);
    const auto info = vivev::test::mtools("minfo", image, std::uint64_t{part.startSector} * 512);
    EXPECT_TRUE(info.text.find("FIRST") != std::string::npos || info.text.find("SECOND") != std::string::npos)
        << info.text;
}

// An image write takes the same per-drive lock as a resize: while another program holds it, the
// write waits without touching the partition, and completes once the lock is free.
TEST_F(CliEndToEnd, AnImageWriteWaitsForTheDeviceLock) {
    const auto iso = makeIso("locked", 1);
    std::unique_ptr<Spawned> writer;
    {
        const vivev::test::HeldDriveLock lock(cd_[0]);
        writer = std::make_unique<Spawned>("timeout -k 5 60 " + env().vivevExe() + " write-iso " + cd_ + " " +
                                               iso.string() + " --pin-stdin < " + pinFile(kAdminPin),
                                           path("locked-writer.out"));
        EXPECT_FALSE(writer->wait(2000ms)) << writer->output();
        EXPECT_FALSE(cdHolds(iso));
    }
    EXPECT_EQ(writer->wait(60s), exit::kOk) << writer->output();
    EXPECT_TRUE(cdHolds(iso));
}

TEST_F(CliEndToEnd, KillingTheDaemonDuringAnImageWriteFailsTheWriteAndTheToolStaysUsable) {
    const auto iso = makeIso("killed-daemon", 4);
    auto writer = startSlowWrite(iso, 30);
    ASSERT_FALSE(writer->wait(0ms)) << "the write ended before the daemon could be killed: "
                                    << writer->output();
    env().killDaemon();

    EXPECT_EQ(writer->wait(30s), exit::kFailed) << writer->output();
    EXPECT_NE(writer->output().find(vivev::device::LoadString(vivev::device::IDS_CD_WRITE_BLOCK_ERROR)),
              std::string::npos)
        << writer->output();
    EXPECT_EQ(writer->output().find(vivev::device::LoadString(vivev::device::IDS_SUCCESS)),
              std::string::npos);

    const auto list = env().vivev("list");
    EXPECT_EQ(list.status, exit::kNoDevice) << list.text;
    EXPECT_NE(list.text.find(vivev::device::LoadString(vivev::device::IDS_NO_DEVICE)), std::string::npos)
        << list.text;

    env().startDaemon();  // the same state folder and socket
    const auto again = env().listTokens();
    ASSERT_EQ(again["tokens"].size(), 1u) << again.dump();
    EXPECT_EQ(again["tokens"][0]["serial"], "TV0000000001");
}

TEST_F(CliEndToEnd, AClientKilledMidWriteLeavesTheDaemonConsistent) {
    const auto iso = makeIso("killed-client", 4);
    auto writer = startSlowWrite(iso, 30);
    ASSERT_FALSE(writer->wait(0ms)) << writer->output();
    writer->kill(SIGKILL);
    ASSERT_EQ(writer->wait(10s), -1);

    ASSERT_TRUE(env().daemonAnswers());
    EXPECT_EQ(env().sim("fault 1 --clear").status, 0);
    EXPECT_EQ(env().vivev("list").status, exit::kOk);
    const auto info = env().vivev("info " + cd_ + " --json");
    ASSERT_EQ(info.status, exit::kOk) << info.text;
    EXPECT_EQ(nlohmann::json::parse(info.text)["serial"], "TV0000000001");

    const auto written = writeIso(iso, kAdminPin);
    ASSERT_EQ(written.status, exit::kOk) << written.text;
    EXPECT_TRUE(cdHolds(iso));
}

struct PinCase {
    const char* name;
    const char* pin;
    exit::Exit exitCode;
};

class CliWriteIso : public CliEndToEnd, public ::testing::WithParamInterface<PinCase> {};

TEST_P(CliWriteIso, WritesOnlyWithTheAdministratorPin) {
    const auto iso = makeIso(std::string("pin-") + GetParam().name, 1);
    const auto before = env().dump("cd", "cd-before.img");
    const auto out = env().vivev("write-iso " + cd_ + " " + iso.string() + " --verify --pin-stdin < " +
                                 pinFile(GetParam().pin));
    ASSERT_EQ(out.status, GetParam().exitCode) << out.text;
    if (GetParam().exitCode == exit::kOk) {
        EXPECT_TRUE(cdHolds(iso));
    } else {
        const auto after = env().dump("cd", "cd-after.img");
        EXPECT_EQ(runCommand("cmp -s " + before.string() + " " + after.string()).status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Pins, CliWriteIso,
                         ::testing::Values(PinCase{"WrongPin", "00000000", exit::kWrongPin},
                                           PinCase{"RightPin", kAdminPin, exit::kOk}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(CliEndToEnd, ANewAdministratorPinReplacesTheOldOne) {
    const auto iso = makeIso("new-pin", 1);
    ASSERT_EQ(env().sim("set-pin 1 admin 11223344").status, 0);
    const auto old = writeIso(iso, kAdminPin);
    const auto fresh = writeIso(iso, "11223344");
    // Back to the PIN every other test uses, with its tries restored.
    ASSERT_EQ(env().sim(std::string("set-pin 1 admin ") + kAdminPin).status, 0);
    EXPECT_EQ(old.status, exit::kWrongPin) << old.text;
    EXPECT_EQ(fresh.status, exit::kOk) << fresh.text;
    EXPECT_TRUE(cdHolds(iso));
}

TEST_F(CliEndToEnd, InfoShowsTheAdministratorTriesWithoutSpendingOne) {
    const auto tries = [] {
        const auto out = env().vivev("info " + cd_ + " --json");
        EXPECT_EQ(out.status, exit::kOk) << out.text;
        const auto j = nlohmann::json::parse(out.text, nullptr, false);
        return j.is_discarded() ? nlohmann::json() : j["adminPinTriesLeft"];
    };
    const auto full = tries();
    ASSERT_TRUE(full.is_number()) << full.dump();
    EXPECT_EQ(tries(), full);  // asking again spent nothing
    ASSERT_EQ(writeIso(makeIso("tries", 1), "00000000").status, exit::kWrongPin);
    const auto afterWrong = tries();
    // Back to the PIN every other test uses, with its tries restored.
    ASSERT_EQ(env().sim(std::string("set-pin 1 admin ") + kAdminPin).status, 0);
    EXPECT_EQ(afterWrong, full.get<int>() - 1);
    const auto text = env().vivev("info " + cd_);
    EXPECT_NE(text.text.find("Осталось попыток ввода PIN-кода администратора " + full.dump() + "/"),
              std::string::npos)
        << text.text;
}

// An image that is not a regular file, or no file at all, is refused before the PIN is asked for:
// nothing is written, no success is claimed, and no PIN try is spent (the PIN given is wrong).
TEST_F(CliEndToEnd, WriteIsoRefusesWhatIsNotARegularFileBeforeThePin) {
    const auto tries = [] {
        const auto j = nlohmann::json::parse(env().vivev("info " + cd_ + " --json").text, nullptr, false);
        return j.is_discarded() ? nlohmann::json() : j["adminPinTriesLeft"];
    };
    const auto before = tries();
    const auto fifo = path("image.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file :
         {std::string("/dev/zero"), std::string("/dev/null"), fifo.string(), path("no-such.iso").string()}) {
        SCOPED_TRACE(file);
        const auto out = writeIso(file, "00000000");
        EXPECT_EQ(out.status, exit::kUsage) << out.text;
        EXPECT_EQ(out.text.find(vivev::device::LoadString(vivev::device::IDS_SUCCESS)), std::string::npos)
            << out.text;
    }
    EXPECT_EQ(tries(), before);
}

// Small refusals that used to be silent or misleading now say what is wrong.
TEST_F(CliEndToEnd, SmallRefusalsSayWhatIsWrong) {
    struct Case {
        const char* name;
        std::string command;
        int status;
        std::string says;
    };
    const std::string exe = env().vivevExe();
    const Case cases[] = {
        {"unknown command", exe + " frobnicate", exit::kUsage, "неизвестная команда «frobnicate»"},
        {"PIN input ends", exe + " resize-cd " + cd_ + " 256 --yes --pin-stdin < /dev/null", exit::kCancelled,
         "стандартный ввод закончился раньше строки с PIN-кодом"},
        {"no daemon", "VIVEV_SIM_SOCKET=/nonexistent/sim.sock " + exe + " list", exit::kNoDevice,
         "имитированные токены недоступны: no vivev-sim daemon answers on /nonexistent/sim.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = runCommand("timeout 60 sh -c '" + c.command + "' 2>&1");
        EXPECT_EQ(out.status, c.status) << out.text;
        EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
    }
}

// A PIN the card cannot take is refused before it is sent, with words that say why; no try is spent.
TEST_F(CliEndToEnd, APinTheCardCannotTakeIsRefusedWithoutSpendingATry) {
    struct Case {
        const char* name;
        const char* environment;
        std::string pin;
        const char* words;
        int status = exit::kOk;
    };
    const std::vector<Case> cases = {
        // Cut to 259 characters as the dialog does, still more than the card's 255 bytes.
        {"260 characters", "", std::string(260, '1'),
         "PIN-код слишком длинный: карта принимает не более 255"},
        // The card takes the PIN in the locale's code page; C has no Cyrillic.
        {"Cyrillic under C", "LC_ALL=C", "пароль12", "нельзя представить в кодировке текущей локали"},
    };
    const auto iso = makeIso("refused-pin", 1);
    const int before = AdminTriesLeft();
    ASSERT_GT(before, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pin = path("refused-pin.txt");
        std::ofstream(pin) << c.pin << "\n";
        const auto out =
            runCommand(std::string("env ") + c.environment + " timeout -k 5 60 " + env().vivevExe() +
                       " write-iso " + cd_ + " " + iso.string() + " --pin-stdin < " + pin.string());
        EXPECT_EQ(out.status, exit::kAdminRefused) << out.text;
        EXPECT_NE(out.text.find(c.words), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("неизвестная ошибка"), std::string::npos) << out.text;
        EXPECT_EQ(AdminTriesLeft(), before);
    }
}

// Another PC/SC client resets the card in a loop while images are written: the check is tried once
// more after a reset, and when the card is reset again the user is told so, never that the token
// lacks the function or that the PIN failed in some unknown way. No try is spent either way.
TEST_F(CliEndToEnd, ACardResetByAnotherClientIsRetriedAndNamed) {
    const int before = AdminTriesLeft();
    ASSERT_GT(before, 0);
    const auto iso = makeIso("reset-loop", 1);
    Spawned resetter(std::string(CARD_RESETTER_EXE) + " '" + env().pcscd().readerNames().at(0) + "' 20",
                     path("resetter.out"));
    int written = 0;
    int named = 0;
    for (int run = 0; run < 8; ++run) {
        const auto out = writeIso(iso, kAdminPin);
        EXPECT_EQ(out.text.find("не поддерживается"), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("неизвестная ошибка"), std::string::npos) << out.text;
        if (out.status == exit::kOk) {
            ++written;
        } else {
            EXPECT_EQ(out.status, exit::kAdminRefused) << out.text;
            EXPECT_NE(out.text.find("сброшена или извлечена"), std::string::npos) << out.text;
            ++named;
        }
    }
    resetter.kill(SIGTERM);
    resetter.wait(5000ms);
    std::printf("reset loop: %d written, %d refused as reset; %s", written, named, resetter.output().c_str());
    EXPECT_EQ(written + named, 8);
    EXPECT_EQ(AdminTriesLeft(), before);
}

// Reads /proc/PID/syscall: whether the process waits in read() on its standard input.
static bool WaitsReadingStdin(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    std::string fd;
    return syscall >> number >> fd && number == "0" && fd == "0x0";
}

// The smart-card service dies while the administrator check runs: after the token's card was found
// and opened, while the PIN is being read. The check then says the service is gone (292), not that
// the PIN met an unknown error, and no try is spent.
TEST_F(CliEndToEnd, PcscdKilledDuringTheAdminCheckNamesTheService) {
    const int before = AdminTriesLeft();
    ASSERT_GT(before, 0);
    const auto iso = makeIso("pcscd-killed", 1);
    const auto fifo = path("pin-fifo");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Spawned writer(
        env().vivevExe() + " write-iso " + cd_ + " " + iso.string() + " --pin-stdin < " + fifo.string(),
        path("pcscd-killed.out"));
    std::ofstream pin(fifo);  // opens once the shell has opened its end
    bool reading = false;
    for (int i = 0; i < 200 && !reading; ++i) {
        std::this_thread::sleep_for(50ms);
        reading = WaitsReadingStdin(writer.pid());
    }
    env().pcscd().stop();
    pin << kAdminPin << "\n" << std::flush;
    pin.close();
    const auto status = writer.wait(60000ms);
    const std::string text = writer.output();

    env().pcscd().start();  // for the tests after this one; the token's card comes back to its reader
    const bool cardBack = env().pcscd().waitForCard(0, true, 10000ms);
    ASSERT_TRUE(reading) << "vivev never waited for the PIN: " << text;
    ASSERT_TRUE(status.has_value()) << text;
    EXPECT_EQ(*status, exit::kAdminRefused) << text;
    EXPECT_NE(text.find(vivev::device::LoadString(vivev::device::IDS_NO_SMARTCARD_SERVICE)),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("неизвестная ошибка"), std::string::npos) << text;
    ASSERT_TRUE(cardBack) << env().pcscd().log();
    EXPECT_EQ(AdminTriesLeft(), before);
}

// With a second token's card in the other reader the tries cannot be told apart: info says so
// instead of leaving the line out, and --json gives null with the reason.
TEST_F(CliEndToEnd, InfoWithTwoTokensSaysWhyTheTriesAreNotShown) {
    Spawned second(std::string(VIVEV_VCARD_EXE) + " --port " + std::to_string(env().pcscd().ports().at(1)) +
                       " --admin-pin 11111111",
                   path("second-card.out"));
    // pcscd polls its vpcd slots about every 400 ms.
    nlohmann::json j;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        j = nlohmann::json::parse(env().vivev("info " + cd_ + " --json").text, nullptr, false);
        if (!j.is_discarded() && j["adminPinTriesLeft"].is_null()) {
            break;
        }
    }
    const auto text = env().vivev("info " + cd_);
    second.kill(SIGTERM);
    second.wait(5000ms);
    // The tests after this one need the one card again.
    for (int i = 0; i < 40; ++i) {
        const auto again = nlohmann::json::parse(env().vivev("info " + cd_ + " --json").text, nullptr, false);
        if (!again.is_discarded() && again["adminPinTriesLeft"].is_number()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(j.is_discarded());
    EXPECT_TRUE(j["adminPinTriesLeft"].is_null()) << j.dump();
    EXPECT_EQ(j["adminPinTriesReason"], "more than one token") << j.dump();
    EXPECT_EQ(text.status, exit::kOk);
    EXPECT_NE(text.text.find("Осталось попыток ввода PIN-кода администратора не показано: подключено больше "
                             "одного токена"),
              std::string::npos)
        << text.text;
}

// On a terminal the image writing and the verification show a progress bar with rate and time left,
// both bars in one column in either language; into a pipe nothing but the outcome is written.
TEST_F(CliEndToEnd, ProgressIsShownOnATerminalOnly) {
    const auto iso = makeIso("progress", 2);
    const std::string command = env().vivevExe() + " write-iso " + cd_ + " " + iso.string() +
                                " --verify --pin-stdin < " + pinFile(kAdminPin);
    struct Case {
        const char* language;
        std::vector<const char*> parts;
    };
    const Case cases[] = {
        {"en", {"write  [", "verify [", "100%", "MiB/s", "ETA"}},
        {"ru", {"запись   [", "проверка [", "100%"}},
    };
    for (const auto& c : cases) {
        const auto onTerminal =
            runCommand("script -qec 'VIVEV_LANG=" + std::string(c.language) + " " + command + "' /dev/null");
        ASSERT_EQ(onTerminal.status, exit::kOk) << onTerminal.text;
        for (const char* part : c.parts) {
            EXPECT_NE(onTerminal.text.find(part), std::string::npos) << part << " in " << onTerminal.text;
        }
    }
    const auto piped = runCommand(command + " 2>&1");
    ASSERT_EQ(piped.status, exit::kOk) << piped.text;
    EXPECT_EQ(piped.text.find("MiB/s"), std::string::npos) << piped.text;
}

// The user's message either way; --verbose adds which call failed, with what result and where.
TEST_F(CliEndToEnd, AFailingBlockWriteIsReportedAsAWriteError) {
    const auto iso = makeIso("fault", 1);
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "plain");
        ASSERT_EQ(env().sim("fault 1 --prefix 2a --action check-condition --skip 3").status, 0);
        const auto out = writeIso(iso, kAdminPin, verbose ? "--verbose " : "");
        EXPECT_EQ(out.status, exit::kFailed) << out.text;
        EXPECT_NE(out.text.find(vivev::device::LoadString(vivev::device::IDS_CD_WRITE_BLOCK_ERROR)),
                  std::string::npos)
            << out.text;
        for (const char* detail : {"CPhiToken::WriteBlockCDROM", "Phi_WriteBlockCDROM вернул "}) {
            EXPECT_EQ(out.text.find(detail) != std::string::npos, verbose) << detail << " in " << out.text;
        }
    }
}

TEST_F(CliEndToEnd, LoadedImageDumpsBackEqual) {
    const auto iso = makeIso("load", 2);
    const auto loaded = env().sim("load 1 cd " + iso.string());
    ASSERT_EQ(loaded.status, 0) << loaded.text;
    EXPECT_TRUE(cdHolds(iso));
}

TEST_F(CliEndToEnd, ResizedCdTakesEffectAfterReplug) {
    auto cdSize = [&] {
        const auto out = env().vivev("info " + cd_ + " --json");
        return out.status == exit::kOk ? nlohmann::json::parse(out.text)["cdSizeMiB"].get<int>() : -1;
    };
    const int before = cdSize();
    ASSERT_EQ(before, 128);
    const auto resized = env().vivev("resize-cd " + cd_ + " 256 --yes --pin-stdin < " + pinFile(kAdminPin));
    ASSERT_EQ(resized.status, exit::kOk) << resized.text;
    EXPECT_EQ(cdSize(), 128);  // the layout waits for the re-attach
    ASSERT_EQ(env().sim("replug 1").status, 0);
    SetUp();  // letters may have moved
    EXPECT_EQ(cdSize(), 256);

    // Back to the size the other tests expect.
    ASSERT_EQ(env().vivev("resize-cd " + cd_ + " 128 --yes --pin-stdin < " + pinFile(kAdminPin)).status,
              exit::kOk);
    ASSERT_EQ(env().sim("replug 1").status, 0);
    SetUp();
    EXPECT_EQ(cdSize(), 128);
}

TEST_F(CliEndToEnd, SwitchWithWaitReportsTheInterfaceNowRunning) {
    const auto toCcid = env().vivev("--lang en interface " + flash_ + " --switch ccid --wait");
    SetUp();
    const auto toHid = env().vivev("--lang en interface " + flash_ + " --switch hid --wait");
    SetUp();
    ASSERT_EQ(toCcid.status, exit::kOk) << toCcid.text;
    EXPECT_NE(toCcid.text.find("current CCID"), std::string::npos) << toCcid.text;
    ASSERT_EQ(toHid.status, exit::kOk) << toHid.text;
    EXPECT_NE(toHid.text.find("current HID"), std::string::npos) << toHid.text;
    EXPECT_EQ(env().listTokens()["tokens"][0]["interface"], "HID");
}

TEST_F(CliEndToEnd, SetDefaultChangesTheDefaultInterfaceOnly) {
    auto info = [&] { return nlohmann::json::parse(env().vivev("info " + flash_ + " --json").text); };
    ASSERT_EQ(env().vivev("interface " + flash_ + " --set-default ccid").status, exit::kOk);
    const auto changed = info();
    ASSERT_EQ(env().vivev("interface " + flash_ + " --set-default hid").status, exit::kOk);
    EXPECT_EQ(changed["defaultInterface"], "CCID");
    EXPECT_EQ(changed["interface"], "HID");
    EXPECT_EQ(info()["defaultInterface"], "HID");
}

// The daemon refuses a start it cannot serve, says why, and leaves everything as it found it.
struct StartCase {
    const char* name;
    // Prepares the state folder and returns the arguments of the start after "start".
    std::string (*prepare)(const fs::path& scratch);
    const char* says;
};

std::string BusySocket(const fs::path& scratch) {
    fs::create_directories(scratch / "other");
    return "--state " + (scratch / "other").string();  // the running daemon's socket
}
std::string MissingStateFolder(const fs::path& scratch) {
    return "--state " + (scratch / "no-such-folder").string();
}
std::string CorruptTokenFile(const fs::path& scratch) {
    fs::create_directories(scratch / "corrupt" / "tokens" / "1");
    std::ofstream(scratch / "corrupt" / "tokens" / "1" / "token.json") << "{\"version\": 1, \"serial\": ";
    return "--state " + (scratch / "corrupt").string();
}

class DaemonStart : public CliEndToEnd, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DaemonStart, RefusesClearlyAndHarmsNothing) {
    const auto scratch = path(std::string("start-") + GetParam().name);
    fs::create_directories(scratch);
    const std::string args = GetParam().prepare(scratch);
    const auto corrupt = scratch / "corrupt" / "tokens" / "1" / "token.json";
    const bool hasCorrupt = fs::exists(corrupt);
    const std::uintmax_t corruptSize = hasCorrupt ? fs::file_size(corrupt) : 0;

    // A start that wrongly succeeded would serve in the foreground: the time limit ends it.
    const auto out = env().sim("start " + args);
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_NE(out.text.find(GetParam().says), std::string::npos) << out.text;
    if (hasCorrupt) {
        EXPECT_EQ(fs::file_size(corrupt), corruptSize);
        EXPECT_FALSE(fs::exists(scratch / "corrupt" / "tokens" / "1" / "flash.img"));
    }
    // The running daemon still serves its token.
    ASSERT_TRUE(env().daemonAnswers());
    EXPECT_EQ(env().listTokens()["tokens"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, DaemonStart,
                         ::testing::Values(StartCase{"BusySocket", BusySocket, "is busy"},
                                           StartCase{"MissingStateFolder", MissingStateFolder,
                                                     "does not exist"},
                                           StartCase{"CorruptTokenFile", CorruptTokenFile, "is corrupt"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
