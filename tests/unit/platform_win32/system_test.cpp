// The system port's answers under Wine.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/win32/win32_host.h"

namespace {

using namespace vivev::platform;

TEST(SystemTest, VersionAdministratorNameSessionAndSleep) {
    win32::Win32System system;
    const OsVersion v = system.osVersion();
    EXPECT_GE(v.major, 6u);  // Wine answers as a current Windows
    bool admin = true;
    EXPECT_EQ(system.checkAdministrator(admin), err::kSuccess);
    EXPECT_FALSE(system.computerName().empty());
    DWORD session = 99;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    EXPECT_EQ(system.sessionId(), session);
    const auto start = std::chrono::steady_clock::now();
    system.sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    system.debugOutput("vivev: a line for the debugger");  // must simply not fail
}

}  // namespace
