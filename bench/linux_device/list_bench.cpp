// `vivev list` on the real-machine backend with one token in a umockdev testbed (goal: under
// 50 ms), against the same program started with no machine to look at (a simulator socket nobody
// serves), measured in the same run: the difference is what discovery and the token cost.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"
#include "tests/integration/linux_device/token_testbed.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `args` with its output dropped; its wall time in seconds, negative on failure.
double timed(const std::vector<std::string>& args, bool realMachine) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VIVEV_SIM_SOCKET=", 17) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!realMachine) {
        env.emplace_back("VIVEV_SIM_SOCKET=/nonexistent/vivev-bench.sock");
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    // `list` with no token exits 3; the peer is judged by having run at all.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || !realMachine) ? s : -1;
}

void BM_ListOneTokenOnUmockdev(benchmark::State& state) {
    vivev::sim::TokenModel model;
    model.flashSectors = 1 << 20;
    vivev::sim::VirtualToken token(model);
    vivev::test::TokenTestbed testbed;
    testbed.plug(token);
    double ours = 0, startup = 0;
    for (auto _ : state) {
        const double list = timed({VIVEV_EXE, "list"}, true);
        const double bare = timed({VIVEV_EXE, "list"}, false);
        if (list < 0 || bare < 0) {
            state.SkipWithError("vivev list failed");
            return;
        }
        ours += list;
        startup += bare;
        state.SetIterationTime(list);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours * 1000 / n;
    state.counters["no_machine_ms"] = startup * 1000 / n;
    state.counters["ratio"] = ours / startup;
}
BENCHMARK(BM_ListOneTokenOnUmockdev)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The testbed needs umockdev's preload library: start again under its wrapper.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
        std::error_code ec;
        std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        std::vector<char*> args{const_cast<char*>(UMOCKDEV_WRAPPER), self.data()};
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        ::execv(UMOCKDEV_WRAPPER, args.data());
        std::perror("umockdev-wrapper");
        return 127;
    }
    ::unsetenv("VIVEV_SIM_SOCKET");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
