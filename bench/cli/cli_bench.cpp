// The command-line tool against a running vivev-sim with one token and a private pcscd, the way a
// user drives it:
//  - `vivev list` with one token (goal: under 50 ms);
//  - `vivev write-iso` of a real ISO into the token's CD-ROM partition against dd bs=64K of the same
//    file into a file, in one run (goal: at most 4 times dd's time), with the tool's peak memory
//    for two image sizes (goal: under 64 MiB whatever the size).
// Needs root for the private pcscd, as the end-to-end tests do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "bench/support/bench_support.h"
#include "bench/support/sim_environment.h"

namespace {

namespace fs = std::filesystem;
using vivev::bench::Finished;
using vivev::bench::readFile;
using vivev::bench::spawn;
using vivev::bench::TempDir;

vivev::bench::SimEnvironment& env() {
    static vivev::bench::SimEnvironment e({VIVEV_BUILD_DIR, VIVEV_SIMENV, VIVEV_EXE});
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
    return vivev::bench::RunBenchmarksIn(argc, argv, "cli_bench", &env);
}
