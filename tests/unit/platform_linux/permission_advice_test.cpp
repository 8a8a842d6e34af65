// What a user is told when a token's nodes cannot be opened: every node, and the rule to install.
#include <gtest/gtest.h>

#include "platform/linux/linux_host.h"

namespace {

using namespace vivev::platform::linux_host;

TEST(PermissionAdvice, NamesEveryNodeAndTheRule) {
    const std::string text = PermissionAdvice({{"/dev/hidraw3", "HID"}, {"/dev/sg2", "SCSI generic"}});
    EXPECT_NE(text.find("/dev/hidraw3"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/sg2"), std::string::npos) << text;
    EXPECT_NE(text.find(kUdevRulesFile), std::string::npos) << text;
    EXPECT_NE(text.find("udevadm"), std::string::npos) << text;
}

TEST(PermissionAdvice, NothingWhenEverythingOpens) {
    EXPECT_TRUE(PermissionAdvice({}).empty());
}

}  // namespace
