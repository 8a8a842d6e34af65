// vivev.exe itself on a machine without a token.

#include <gtest/gtest.h>

#include <string>

#include "device/string_table.h"
#include "process_support.h"

#undef LoadString  // windows.h's name for LoadStringA hides the string table's function

namespace {

constexpr int kExitNoDevice = 3;

TEST(VivevExeTest, ListWithoutATokenSaysSoAndExits3) {
    auto started = win32test::Start(VIVEV_EXE, L"list");
    ASSERT_NE(started.output, nullptr);
    std::string text;
    EXPECT_EQ(win32test::Finish(started, text), kExitNoDevice) << text;
    EXPECT_NE(text.find(vivev::device::LoadString(vivev::device::IDS_NO_DEVICE)), std::string::npos) << text;
}

TEST(VivevExeTest, HelpNamesTheCommands) {
    auto started = win32test::Start(VIVEV_EXE, L"--help");
    ASSERT_NE(started.output, nullptr);
    std::string text;
    EXPECT_EQ(win32test::Finish(started, text), 0) << text;
    for (const char* command : {"list", "info", "format", "write-iso", "resize-cd"}) {
        EXPECT_NE(text.find(command), std::string::npos) << command << " missing from:\n" << text;
    }
    // Russian (the tests run with VIVEV_LANG=ru), as UTF-8, named "vivev" rather than by its path, and
    // without the worker that only provision starts.
    for (const char* words :
         {"Использование: vivev [ПАРАМЕТРЫ] КОМАНДА", "  list                        подключенные токены",
          "Коды завершения: 0 выполнено"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << " missing from:\n" << text;
    }
    EXPECT_EQ(text.find("provision-worker"), std::string::npos) << text;
}

}  // namespace
