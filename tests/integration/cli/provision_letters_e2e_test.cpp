// vivev provision and the machine's drive letters: each partition of a token takes one, from a
// limited set. Tokens the machine gave none are not seen by the drive scan; they are reported as left
// out, never passed over in silence. A token with a flash partition alone takes a single letter.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "cli/exit_codes.h"
#include "tests/support/sim_env.h"

namespace {

using nlohmann::json;
using vivev::test::runCommand;
using vivev::test::SimEnvironment;
namespace exit = vivev::cli;

// Runs vivev; its standard output (the report) parsed, its standard error kept.
struct Report {
    int status = -1;
    json doc;
    std::string said;
};

Report Provision(const SimEnvironment& env, const std::string& args) {
    const auto errors = env.path("provision.err");
    const auto out = runCommand("(timeout -k 5 120 " + env.vivevExe() + " --lang en provision " + args +
                                " 2> " + errors.string() + ")");
    Report r;
    r.status = out.status;
    r.doc = json::parse(out.text, nullptr, false);
    r.said = runCommand("cat " + errors.string()).text;
    return r;
}

const json* TokenIn(const json& doc, const std::string& serial) {
    for (const auto& t : doc["tokens"]) {
        if (t["serial"] == serial) {
            return &t;
        }
    }
    return nullptr;
}

// Twelve tokens with two partitions each: the letters E: to Z: hold eleven.
TEST(ProvisionAndDriveLetters, TokensWithoutALetterAreReportedAsLeftOut) {
    constexpr unsigned kTokens = 12;
    constexpr unsigned kShown = 11;
    SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 64, kTokens, 8);
    env.startDaemon();
    const std::string last = SimEnvironment::serialOf(kTokens);

    const auto listed = env.vivev("--lang en list");
    EXPECT_EQ(listed.status, exit::kOk) << listed.text;
    EXPECT_NE(listed.text.find("no drive letter"), std::string::npos) << listed.text;
    EXPECT_NE(listed.text.find(last), std::string::npos) << listed.text;

    struct Case {
        std::string args;
        unsigned reported;
        unsigned succeeded;
    };
    const Case cases[] = {
        {"--label MANY --yes --json", kTokens, kShown},
        // Named by its serial: left out as well, not "no such token".
        {"--label ONE --yes --json --serial " + last, 1, 0},
    };
    for (const auto& c : cases) {
        const auto r = Provision(env, c.args);
        ASSERT_FALSE(r.doc.is_discarded()) << c.args << ": " << r.said;
        EXPECT_EQ(r.status, exit::kSomeFailed) << c.args << ": " << r.doc.dump(2);
        EXPECT_EQ(r.doc["tokens"].size(), c.reported) << c.args;
        EXPECT_EQ(r.doc["succeeded"], c.succeeded) << c.args;
        EXPECT_NE(r.said.find(last), std::string::npos) << c.args << ": " << r.said;
        const json* t = TokenIn(r.doc, last);
        ASSERT_NE(t, nullptr) << c.args << ": " << r.doc.dump(2);
        EXPECT_EQ((*t)["result"], "skipped") << t->dump(2);
        EXPECT_EQ((*t)["done"], json::array()) << t->dump(2);
        EXPECT_EQ((*t)["error"]["exit"], exit::kNoDevice) << t->dump(2);
        EXPECT_NE((*t)["error"]["detail"].get<std::string>().find("no drive letter"), std::string::npos)
            << t->dump(2);
    }
}

TEST(ProvisionAndDriveLetters, ATokenWithAFlashPartitionAloneIsFormatted) {
    SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 64);
    env.startDaemon("--device-type 3");
    const auto r = Provision(env, "--label ALONE --yes --json");
    ASSERT_FALSE(r.doc.is_discarded()) << r.said;
    EXPECT_EQ(r.status, exit::kOk) << r.doc.dump(2) << r.said;
    ASSERT_EQ(r.doc["tokens"].size(), 1u);
    EXPECT_EQ(r.doc["tokens"][0]["letters"], "E:") << r.doc.dump(2);
    EXPECT_EQ(r.doc["tokens"][0]["done"], json({"format"})) << r.doc.dump(2);
    const auto fsck = vivev::test::fsckFirstPartition(env.dump("disk", "alone.img"), env.path(""));
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

// The same token asked for an image: it has nowhere to put one, and says so before the PIN is asked
// for.
TEST(ProvisionAndDriveLetters, ATokenWithoutACdRomPartitionRefusesAnImage) {
    SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 64);
    env.startDaemon("--device-type 3");
    const auto image = env.path("small.iso");
    const auto pin = env.path("pin.txt");
    ASSERT_EQ(
        runCommand("head -c 65536 /dev/zero > " + image.string() + " && echo 87654321 > " + pin.string())
            .status,
        0);
    const auto r = Provision(env, "--iso " + image.string() + " --pin-stdin --json < " + pin.string());
    ASSERT_FALSE(r.doc.is_discarded()) << r.said;
    EXPECT_EQ(r.status, exit::kSomeFailed) << r.doc.dump(2) << r.said;
    ASSERT_EQ(r.doc["tokens"].size(), 1u);
    const auto& t = r.doc["tokens"][0];
    EXPECT_EQ(t["result"], "failed") << t.dump(2);
    EXPECT_EQ(t["error"]["step"], "write") << t.dump(2);
    EXPECT_EQ(t["done"], json::array()) << "refused before the PIN: " << t.dump(2);
    EXPECT_NE(t["error"]["detail"].get<std::string>().find("the token has no CD-ROM partition"),
              std::string::npos)
        << t.dump(2);
}

}  // namespace
