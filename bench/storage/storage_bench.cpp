// Storage speed against the system's own tools, each as a ratio measured in the same run:
//  - formatting an 8 GiB FAT32 unit on an in-process virtual token against mkfs.fat -F 32 on an
//    8 GiB sparse image file (goal: ratio at most 1);
//  - writing a 650 MiB ISO through Phi_WriteBlockCDROM in 64 KiB pieces against dd bs=64K of the
//    same file into a file (goal: ratio at most 2), with the peak memory growth of the writer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace {

namespace fs = std::filesystem;
using vivev::bench::makeIso;
using vivev::bench::run;
using vivev::bench::TempDir;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// `ru_maxrss` is the process's peak so far and never shrinks, so growth is measured as the
// difference between two peaks.
long peakRssKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One virtual token on a simulated machine with the API session open.
struct Rig {
    // The order matters: reset state, attach the token to the host, hand the host to the API, then
    // open the session. A failed open throws from the constructor, so the destructor does not run.
    explicit Rig(vivev::sim::TokenModel model) : token(std::move(model)) {
        vivev::phi::phiResetState();
        sim.addToken(token);
        vivev::phi::phiSetHost(sim.host());
        std::uint32_t version = 0;
        if (Phi_InitAPI(&version) != PHI_OK) {
            throw std::runtime_error("Phi_InitAPI");
        }
    }
    ~Rig() {
        Phi_CloseAPI();
        vivev::phi::phiClearHost();
        vivev::phi::phiResetState();
    }
    // Finds the first unit of the given kind and maps its number to a letter of token 0. Throws if
    // the token has no such unit.
    char letterOf(vivev::sim::UnitKind kind) {
        for (const auto& u : token.units()) {
            if (u.kind == kind) {
                return sim.lettersOf(0).at(u.number);
            }
        }
        throw std::runtime_error("no such unit");
    }
    // `sim` is declared after `token`, so it is destroyed first while the token still exists.
    vivev::sim::VirtualToken token;
    vivev::platform::sim::SimHost sim;
};

// 2^24 sectors, which is 8 GiB at 512 bytes each.
constexpr std::uint64_t kEightGiBSectors = 16777216;

void BM_FormatFat32EightGiB(benchmark::State& state) {
    TempDir dir;
    vivev::sim::TokenModel model;
    model.cdSectors = 2048;
    // The flash holds the CD-ROM area plus the disk, which leaves the disk exactly the 8 GiB
    // target.
    model.flashSectors = kEightGiBSectors + model.cdSectors;
    model.backingFile = (dir.path() / "flash.bin").string();
    Rig rig(model);
    const char disk = rig.letterOf(vivev::sim::UnitKind::Disk);
    const auto image = dir.path() / "mkfs.img";
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        if (Phi_FormatPartition(disk, "BENCH", 5) != PHI_OK) {
            state.SkipWithError("format failed");
            return;
        }
        const auto b = Clock::now();
        // Removing and recreating the sparse image falls between `b` and `c`, so neither side's
        // time includes it.
        fs::remove(image);
        run("truncate -s 8G '" + image.string() + "'");
        const auto c = Clock::now();
        if (run("mkfs.fat -F 32 -n BENCH '" + image.string() + "'") != 0) {
            state.SkipWithError("mkfs.fat failed");
            return;
        }
        const auto d = Clock::now();
        ours += seconds(a, b);
        reference += seconds(c, d);
        // Only our format time drives the reported time, and mkfs.fat goes into the ratio.
        state.SetIterationTime(seconds(a, b));
    }
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["mkfs_ms"] = reference * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_FormatFat32EightGiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 650 × 2^20 = 681574400 bytes.
constexpr std::uint64_t kIsoBytes = 650ull << 20;
constexpr std::size_t kPiece = 64 * 1024;

void BM_WriteIso650MiB(benchmark::State& state) {
    TempDir dir;
    const fs::path iso = makeIso(dir.path(), kIsoBytes);
    vivev::sim::TokenModel model;  // 8 GiB flash
    model.cdSectors = 700 * 2048;
    model.backingFile = (dir.path() / "flash.bin").string();
    Rig rig(model);
    const char cd = rig.letterOf(vivev::sim::UnitKind::CdRom);
    const auto ddTarget = dir.path() / "dd.out";
    // One reused 64 KiB buffer, so peak memory growth reflects the writer rather than the reading.
    std::vector<std::uint8_t> piece(kPiece);
    double ours = 0;
    double reference = 0;
    long rssGrowth = 0;
    for (auto _ : state) {
        const long rssBefore = peakRssKiB();
        const auto a = Clock::now();
        const int fd = ::open(iso.c_str(), O_RDONLY);
        std::uint32_t block = 0;
        for (;;) {
            const ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n <= 0) {
                break;
            }
            // Rounds the bytes read up to whole 2048-byte blocks and zero-fills the tail. A full
            // 65536-byte piece gives 32 blocks, and a final 1000-byte read gives 1 block padded
            // with 1048 zeros.
            const auto blocks = static_cast<std::uint32_t>((static_cast<std::size_t>(n) + 2047) / 2048);
            std::fill(piece.begin() + n, piece.begin() + blocks * 2048, 0);
            if (Phi_WriteBlockCDROM(cd, block, blocks, piece.data()) != PHI_OK) {
                state.SkipWithError("write failed");
                ::close(fd);
                return;
            }
            // Advances the block position by the blocks just written, so the pieces land one after
            // another.
            block += blocks;
        }
        ::close(fd);
        // The media-change notice is inside the timed region, matching a complete write.
        Phi_SetDevice_MediaChanged(cd);
        const auto b = Clock::now();
        // Keeps the largest growth seen across the iterations.
        rssGrowth = std::max(rssGrowth, peakRssKiB() - rssBefore);
        fs::remove(ddTarget);
        const auto c = Clock::now();
        // dd runs through the shell, so its time also includes starting the shell and dd.
        if (run("dd if='" + iso.string() + "' of='" + ddTarget.string() + "' bs=64K") != 0) {
            state.SkipWithError("dd failed");
            return;
        }
        const auto d = Clock::now();
        ours += seconds(a, b);
        reference += seconds(c, d);
        state.SetIterationTime(seconds(a, b));
    }
    state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["dd_ms"] = reference * 1000 / static_cast<double>(state.iterations());
    // Goal from the file's description: at most 2.
    state.counters["ratio"] = ours / reference;
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(rssGrowth);
    state.counters["peak_rss_KiB"] = static_cast<double>(peakRssKiB());
}
BENCHMARK(BM_WriteIso650MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
