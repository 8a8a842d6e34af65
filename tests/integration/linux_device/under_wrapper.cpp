// Linked into the test programs that use a umockdev testbed: the testbed needs umockdev's preload
// library in the process, so a program started plainly (by ctest, by gtest discovery) starts
// itself again under umockdev-wrapper before anything else runs.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const bool kUnderWrapper = [] {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr) {
        return true;
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::error_code ec;
    std::vector<std::string> args{UMOCKDEV_WRAPPER,
                                  std::filesystem::read_symlink("/proc/self/exe", ec).string()};
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first) {
            args.push_back(arg);
        }
        first = false;
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(UMOCKDEV_WRAPPER, argv.data());
    std::perror("umockdev-wrapper");
    std::_Exit(127);
}();

}  // namespace
