#pragma once
// A running vivev-sim with one token and a private pcscd (scripts/simenv), exported into this
// process's environment so the programs it starts, and the in-process host, reach them; and
// running a program with its time and peak memory measured.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

extern char** environ;

namespace vivev::bench {

struct Finished {
    int status = -1;
    long peakRssKiB = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the program itself
};

inline double CpuSeconds(const rusage& usage) {
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs argv[0] with stdin from `input` (or /dev/null) and stdout/stderr to `output` (or /dev/null),
// measuring its wall time and peak resident memory.
inline Finished spawn(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                      const std::string& output = "/dev/null") {
    using Clock = std::chrono::steady_clock;
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Finished f;
    pid_t pid = 0;
    const auto a = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return f;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(Clock::now() - a).count();
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.peakRssKiB = usage.ru_maxrss;
    f.cpuSeconds = CpuSeconds(usage);
    return f;
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SimEnvironmentConfig {
    std::string buildDir;  // where vivev-sim and the private pcscd helper are built
    std::string simenv;    // scripts/simenv
    std::string vivev;     // the command-line tool, used to find the token's CD-ROM letter
    int flashMiB = 1024;
    int cdMiB = 768;
};

// scripts/simenv with one token; stopped when this object ends.
class SimEnvironment {
public:
    explicit SimEnvironment(const SimEnvironmentConfig& config) : simenv_(config.simenv) {
        ::setenv("VIVEV_BUILD", config.buildDir.c_str(), 1);
        ::setenv("VIVEV_SIMENV_DIR", (dir_.path() / "env").c_str(), 1);
        ::setenv("VIVEV_SIM_FLASH_MIB", std::to_string(config.flashMiB).c_str(), 1);
        ::setenv("VIVEV_SIM_CD_MIB", std::to_string(config.cdMiB).c_str(), 1);
        const auto out = dir_.path() / "simenv.out";
        if (spawn({simenv_, "start", "--tokens", "1"}, "/dev/null", out.string()).status != 0) {
            throw std::runtime_error("simenv start failed: " + readFile(out));
        }
        std::istringstream lines(readFile(out));
        for (std::string line; std::getline(lines, line);) {
            // export NAME='value'
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) {
                continue;
            }
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'') {
                value = value.substr(1, value.size() - 2);
            }
            ::setenv(line.substr(7, eq - 7).c_str(), value.c_str(), 1);
        }
        const auto list = dir_.path() / "list.json";
        spawn({config.vivev, "list", "--json"}, "/dev/null", list.string());
        const auto j = nlohmann::json::parse(readFile(list));
        cd_ = j.at("tokens").at(0).at("cd").get<std::string>();
        const char* pin = std::getenv("VIVEV_ADMIN_PIN");
        adminPin_ = pin != nullptr ? pin : "";
        pinFile_ = dir_.path() / "pin";
        std::ofstream(pinFile_) << adminPin_ << "\n";
        daemonPid_ = std::atoi(readFile(dir_.path() / "env" / "sim.pid").c_str());
    }
    ~SimEnvironment() { spawn({simenv_, "stop"}); }
    SimEnvironment(const SimEnvironment&) = delete;
    SimEnvironment& operator=(const SimEnvironment&) = delete;

    const fs::path& dir() const { return dir_.path(); }
    // The token's CD-ROM drive letter, as the command-line tool takes it.
    const std::string& cd() const { return cd_; }
    const std::string& adminPin() const { return adminPin_; }
    // A file holding the administrator PIN, for --pin-stdin.
    const fs::path& pinFile() const { return pinFile_; }
    // The daemon's peak resident memory so far.
    long daemonPeakKiB() const {
        std::istringstream s(readFile("/proc/" + std::to_string(daemonPid_) + "/status"));
        for (std::string line; std::getline(s, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::atol(line.c_str() + 6);
            }
        }
        return 0;
    }

private:
    std::string simenv_;
    TempDir dir_;
    std::string cd_;
    std::string adminPin_;
    fs::path pinFile_;
    int daemonPid_ = 0;
};

// The benchmarks' main for those that need the environment: it is started first, so a failure to
// start is one clear line rather than every benchmark failing.
template <class Environment>
int RunBenchmarksIn(int& argc, char** argv, const char* name, Environment& (*environment)()) {
    benchmark::Initialize(&argc, argv);
    try {
        environment();
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vivev::bench
