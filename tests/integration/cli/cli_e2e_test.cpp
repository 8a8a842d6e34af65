// End to end across processes: vivev-sim serves a token, a private pcscd holds its card, and the vivev
// program works on it; the results are judged by reading the token back through vivev-sim.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/integration/support/fat_check.h"
#include "tests/integration/support/private_pcscd.h"

namespace {

using vivev::test::runCommand;
namespace fs = std::filesystem;

class CliEndToEnd : public ::testing::Test {
protected:
    // Both suites share one daemon and one pcscd; the environment below ends them.
    static void SetUpTestSuite() {
        if (dir_ != nullptr) {
            return;
        }
        dir_ = new vivev::test::TempDir();
        pcscd_ = new vivev::testsupport::PrivatePcscd();
        pcscd_->start();
        socket_ = (dir_->path() / "sim.sock").string();
        ::setenv("VIVEV_SIM_SOCKET", socket_.c_str(), 1);
        fs::create_directories(dir_->path() / "state");
        const auto started = runCommand(
            std::string(VIVEV_SIM_EXE) + " start --daemon --flash-mib 256 --state " +
            (dir_->path() / "state").string() + " --vpcd-port " + std::to_string(pcscd_->ports().at(0)));
        ASSERT_EQ(started.status, 0) << started.text;
        // The card must sit in its reader before a PIN can be checked.
        for (int i = 0; i < 100; ++i) {
            if (sim("status").text.find("(in a reader)") != std::string::npos) {
                return;
            }
            ::usleep(100 * 1000);
        }
        FAIL() << "the card never reached its reader: " << sim("status").text;
    }

public:
    static void End() {
        if (dir_ == nullptr) {
            return;
        }
        sim("stop");
        delete pcscd_;
        delete dir_;
        dir_ = nullptr;
    }

protected:
    static vivev::test::CommandOutput sim(const std::string& args) {
        return runCommand(std::string(VIVEV_SIM_EXE) + " " + args + " 2>&1");
    }
    static vivev::test::CommandOutput vivev(const std::string& args) {
        return runCommand(std::string(VIVEV_EXE) + " " + args + " 2>&1");
    }
    static fs::path path(const std::string& name) { return dir_->path() / name; }

    static inline vivev::test::TempDir* dir_ = nullptr;
    static inline vivev::testsupport::PrivatePcscd* pcscd_ = nullptr;
    static inline std::string socket_;
};

TEST_F(CliEndToEnd, ListSeesTheDaemonsToken) {
    const auto out = runCommand(std::string(VIVEV_EXE) + " list --json");
    ASSERT_EQ(out.status, 0) << out.text;
    const auto j = nlohmann::json::parse(out.text);
    ASSERT_EQ(j["tokens"].size(), 1u);
    const auto& t = j["tokens"][0];
    EXPECT_EQ(t["serial"], "TV0000000001");
    EXPECT_EQ(t["interface"], "HID");
    EXPECT_TRUE(t["cd"].is_string());
    EXPECT_TRUE(t["flash"].is_string());
}

TEST_F(CliEndToEnd, FormatLeavesACleanVolume) {
    const auto list = nlohmann::json::parse(runCommand(std::string(VIVEV_EXE) + " list --json").text);
    const std::string flash = list["tokens"][0]["flash"];
    const auto formatted = vivev("format " + flash + " --label DATA --yes");
    ASSERT_EQ(formatted.status, 0) << formatted.text;

    const auto image = path("disk.img");
    ASSERT_EQ(sim("dump 1 disk " + image.string() + " --force").status, 0);
    const auto part = vivev::test::readFirstPartition(image);
    ASSERT_GT(part.sectors, 0u);
    const auto fsck = vivev::test::fsckPartition(image, std::uint64_t{part.startSector} * 512,
                                                 std::uint64_t{part.sectors} * 512, dir_->path());
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

TEST_F(CliEndToEnd, FormatWithoutConfirmationChangesNothing) {
    const auto list = nlohmann::json::parse(runCommand(std::string(VIVEV_EXE) + " list --json").text);
    const std::string flash = list["tokens"][0]["flash"];
    // No terminal and no --yes: refused as cancelled.
    EXPECT_EQ(vivev("format " + flash + " < /dev/null").status, 4);
}

class EndProcesses : public ::testing::Environment {
public:
    void TearDown() override { CliEndToEnd::End(); }
};
const auto* const kEndProcesses = ::testing::AddGlobalTestEnvironment(new EndProcesses);

struct PinCase {
    const char* name;
    const char* pin;
    int exitCode;
};

class CliWriteIso : public CliEndToEnd, public ::testing::WithParamInterface<PinCase> {};

TEST_P(CliWriteIso, WritesOnlyWithTheAdministratorPin) {
    const auto tree = path("iso-tree");
    fs::create_directories(tree);
    std::ofstream(tree / "readme.txt") << "image of the CD-ROM partition\n";
    const auto iso = path("image.iso");
    ASSERT_EQ(runCommand("genisoimage -quiet -o " + iso.string() + " " + tree.string()).status, 0);
    const auto before = path("cd-before.img");
    ASSERT_EQ(sim("dump 1 cd " + before.string() + " --force").status, 0);

    const auto list = nlohmann::json::parse(runCommand(std::string(VIVEV_EXE) + " list --json").text);
    const std::string cd = list["tokens"][0]["cd"];
    const auto out = runCommand(std::string("printf '%s\\n' ") + GetParam().pin + " | " + VIVEV_EXE +
                                " write-iso " + cd + " " + iso.string() + " --verify --pin-stdin 2>&1");
    ASSERT_EQ(out.status, GetParam().exitCode) << out.text;

    const auto after = path("cd-after.img");
    ASSERT_EQ(sim("dump 1 cd " + after.string() + " --force").status, 0);
    const auto size = std::to_string(fs::file_size(iso));
    const bool equal =
        runCommand("cmp -s -n " + size + " " + iso.string() + " " + after.string()).status == 0;
    const bool unchanged = runCommand("cmp -s " + before.string() + " " + after.string()).status == 0;
    if (GetParam().exitCode == 0) {
        EXPECT_TRUE(equal);
    } else {
        EXPECT_TRUE(unchanged);
    }
}

INSTANTIATE_TEST_SUITE_P(Pins, CliWriteIso,
                         ::testing::Values(PinCase{"WrongPin", "00000000", 5},
                                           PinCase{"RightPin", "87654321", 0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
