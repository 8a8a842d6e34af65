// The command-line tool against a running vivev-sim with one token and a private pcscd, the way a
// user drives it:
//  - `vivev list` with one token (goal: under 50 ms);
//  - `vivev write-iso` of a real ISO into the token's CD-ROM partition against dd bs=64K of the same
//    file into a file, in one run (goal: at most 4 times dd's time), with the tool's peak memory
//    for two image sizes (goal: under 64 MiB whatever the size).
// Needs root for the private pcscd, as the end-to-end tests do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vivev::bench::TempDir;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Finished {
    int status = -1;
    long peakRssKiB = 0;
    double seconds = 0;
};

// Runs argv[0] with stdin from `input` (or /dev/null) and stdout/stderr to `output` (or /dev/null),
// measuring its wall time and peak resident memory.
Finished spawn(const std::vector<std::string>& args, const std::string& input = "/dev/null",
               const std::string& output = "/dev/null") {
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
    f.seconds = seconds(a, Clock::now());
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.peakRssKiB = usage.ru_maxrss;
    return f;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// scripts/simenv with one token whose CD-ROM partition holds the largest image; ended at exit.
class Environment {
public:
    Environment() {
        ::setenv("VIVEV_BUILD", VIVEV_BUILD_DIR, 1);
        ::setenv("VIVEV_SIMENV_DIR", (dir_.path() / "env").c_str(), 1);
        ::setenv("VIVEV_SIM_FLASH_MIB", "1024", 1);
        ::setenv("VIVEV_SIM_CD_MIB", "768", 1);
        const auto out = dir_.path() / "simenv.out";
        if (spawn({VIVEV_SIMENV, "start", "--tokens", "1"}, "/dev/null", out.string()).status != 0) {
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
        spawn({VIVEV_EXE, "list", "--json"}, "/dev/null", list.string());
        const auto j = nlohmann::json::parse(readFile(list));
        cd_ = j.at("tokens").at(0).at("cd").get<std::string>();
        pinFile_ = dir_.path() / "pin";
        std::ofstream(pinFile_) << std::getenv("VIVEV_ADMIN_PIN") << "\n";
        const std::string pidText = readFile(dir_.path() / "env" / "sim.pid");
        daemonPid_ = std::atoi(pidText.c_str());
    }
    ~Environment() { spawn({VIVEV_SIMENV, "stop"}); }

    const fs::path& dir() const { return dir_.path(); }
    const std::string& cd() const { return cd_; }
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
    TempDir dir_;
    std::string cd_;
    fs::path pinFile_;
    int daemonPid_ = 0;
};

Environment& env() {
    static Environment e;
    return e;
}

void BM_ListOneToken(benchmark::State& state) {
    for (auto _ : state) {
        const Finished f = spawn({VIVEV_EXE, "list"});
        if (f.status != 0) {
            state.SkipWithError("vivev list failed");
            return;
        }
        state.SetIterationTime(f.seconds);
    }
}
BENCHMARK(BM_ListOneToken)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// Argument: image size in MiB.
void BM_WriteIso(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    TempDir dir;
    const fs::path iso = vivev::bench::makeIso(dir.path(), bytes);
    const fs::path ddTarget = dir.path() / "dd.out";
    const fs::path log = dir.path() / "vivev.log";
    double ours = 0;
    double reference = 0;
    long peak = 0;
    for (auto _ : state) {
        const Finished w = spawn({VIVEV_EXE, "write-iso", env().cd(), iso.string(), "--pin-stdin"},
                                 env().pinFile().string(), log.string());
        if (w.status != 0) {
            state.SkipWithError(("vivev write-iso failed: " + readFile(log)).c_str());
            return;
        }
        fs::remove(ddTarget);
        const Finished d = spawn({"dd", "if=" + iso.string(), "of=" + ddTarget.string(), "bs=64K"},
                                 "/dev/null", "/dev/null");
        if (d.status != 0) {
            state.SkipWithError("dd failed");
            return;
        }
        ours += w.seconds;
        reference += d.seconds;
        peak = std::max(peak, w.peakRssKiB);
        state.SetIterationTime(w.seconds);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours * 1000 / n;
    state.counters["dd_ms"] = reference * 1000 / n;
    state.counters["ratio"] = ours / reference;
    state.counters["MiB_per_s"] = static_cast<double>(state.range(0)) * n / ours;
    state.counters["cli_peak_rss_KiB"] = static_cast<double>(peak);
    state.counters["daemon_peak_rss_KiB"] = static_cast<double>(env().daemonPeakKiB());
}
BENCHMARK(BM_WriteIso)->Arg(64)->Arg(650)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        env();
    } catch (const std::exception& e) {
        std::cerr << "cli_bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
