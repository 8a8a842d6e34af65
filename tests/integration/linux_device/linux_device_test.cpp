// The command-line tool on the real-machine backend, against tokens in a umockdev testbed: udev
// discovery, SG_IO, hidraw and usbfs requests reach an in-process virtual token through the
// testbed's handlers, exactly as they would reach a token through the kernel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/firmware/virtual_token.h"
#include "tests/integration/linux_device/token_testbed.h"
#include "tests/integration/support/fat_check.h"
#include "tests/integration/support/sim_env.h"

namespace {

using namespace std::chrono_literals;
using vivev::test::CommandOutput;
using vivev::test::TokenTestbed;
namespace vsim = vivev::sim;

constexpr std::uint64_t kMiB = 2048;  // 512-byte sectors

vsim::TokenModel smallModel(const std::string& serial) {
    vsim::TokenModel m;
    m.serial = serial;
    m.flashSectors = 512 * kMiB;
    m.cdSectors = 128 * kMiB;
    return m;
}

class LinuxDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The real machine, with no UDisks2 reachable unless a test starts one.
        ::unsetenv("VIVEV_SIM_SOCKET");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vivev-test-bus", 1);
        testbed_ = std::make_unique<TokenTestbed>();
    }

    CommandOutput vivev(const std::string& args) {
        return vivev::test::runCommand("timeout -k 5 120 " + std::string(VIVEV_EXE) + " " + args + " 2>&1");
    }
    nlohmann::json listJson() {
        const auto out = vivev("list --json");
        EXPECT_EQ(out.status, 0) << out.text;
        const auto brace = out.text.find('{');
        return brace == std::string::npos ? nlohmann::json{} : nlohmann::json::parse(out.text.substr(brace));
    }

    // A unit's contents read back through the token itself.
    std::filesystem::path dump(vsim::VirtualToken& token, std::uint8_t lun, const std::string& name) {
        const auto path = dir_.path() / name;
        std::ofstream out(path, std::ios::binary);
        for (const auto& u : token.units()) {
            if (u.number != lun) {
                continue;
            }
            const std::uint32_t block = u.blockSize, blocks = static_cast<std::uint32_t>(u.sectors * 512 / block);
            for (std::uint32_t lba = 0; lba < blocks;) {
                const std::uint32_t n = std::min<std::uint32_t>(blocks - lba, 128);
                const std::uint8_t cdb[10] = {0x28, 0,
                                              static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                              static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba),
                                              0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0};
                const auto r = token.scsi(lun, cdb, {}, n * block);
                out.write(reinterpret_cast<const char*>(r.data.data()), static_cast<std::streamsize>(r.data.size()));
                lba += n;
            }
        }
        return path;
    }

    vivev::test::TempDir dir_;
    std::unique_ptr<TokenTestbed> testbed_;
};

TEST_F(LinuxDevice, ListsTheTokenAndIgnoresAnUnrelatedDiskAndKeyboard) {
    vsim::VirtualToken token(smallModel("TV0000000101"));
    testbed_->plugKeyboard();
    testbed_->plugUnrelatedDisk();
    testbed_->plug(token);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["serial"], "TV0000000101");
    EXPECT_EQ(list["tokens"][0]["interface"], "HID");
    EXPECT_EQ(list["tokens"][0]["vid"], "2f1a");

    const auto plain = vivev("list");
    EXPECT_EQ(plain.status, 0) << plain.text;
    EXPECT_NE(plain.text.find("TV0000000101"), std::string::npos) << plain.text;
}

TEST_F(LinuxDevice, NoTokenSaysSoAndExitsThree) {
    testbed_->plugUnrelatedDisk();
    const auto out = vivev("list");
    EXPECT_EQ(out.status, 3) << out.text;
    EXPECT_NE(out.text.find("no token is plugged in"), std::string::npos) << out.text;
}

TEST_F(LinuxDevice, TwoTokens) {
    vsim::VirtualToken first(smallModel("TV0000000201")), second(smallModel("TV0000000202"));
    testbed_->plug(first);
    testbed_->plug(second);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 2u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["serial"], "TV0000000201");
    EXPECT_EQ(list["tokens"][1]["serial"], "TV0000000202");
    const std::string flash = list["tokens"][1]["flash"];
    const auto info = vivev("info " + flash + " --json");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("TV0000000202"), std::string::npos) << info.text;
}

TEST_F(LinuxDevice, InfoAndFormat) {
    vsim::VirtualToken token(smallModel("TV0000000301"));
    testbed_->plug(token);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    const std::string flash = list["tokens"][0]["flash"];
    const auto info = vivev("info --json");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("TV0000000301"), std::string::npos) << info.text;

    const auto formatted = vivev("format " + flash + " --label LINUX --yes");
    ASSERT_EQ(formatted.status, 0) << formatted.text;
    const auto fsck = vivev::test::fsckFirstPartition(dump(token, 0, "disk.img"), dir_.path());
    EXPECT_TRUE(fsck.clean) << fsck.text;
}

TEST_F(LinuxDevice, TokenRemovedBeforeTheCommandIsNoSuccess) {
    vsim::VirtualToken token(smallModel("TV0000000401"));
    testbed_->plug(token);
    const std::string flash = listJson()["tokens"][0]["flash"];
    testbed_->unplug(0);
    const auto formatted = vivev("format " + flash + " --yes");
    EXPECT_NE(formatted.status, 0) << formatted.text;
}

TEST_F(LinuxDevice, InterfaceSwitchReEnumerates) {
    vsim::VirtualToken token(smallModel("TV0000000501"));
    testbed_->plug(token);
    const std::string flash = listJson()["tokens"][0]["flash"];
    const auto switched = vivev("interface " + flash + " --switch ccid --wait");
    ASSERT_EQ(switched.status, 0) << switched.text;
    EXPECT_EQ(token.currentInterface(), vsim::UsbInterface::Ccid);
    const auto list = listJson();
    ASSERT_EQ(list["tokens"].size(), 1u) << list.dump();
    EXPECT_EQ(list["tokens"][0]["interface"], "CCID");
}

}  // namespace
