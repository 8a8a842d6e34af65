// vivev provision against the same work done one token after another, in one run:
//  - 4 tokens, each given a 256 MiB image with read-back: the wall time of one provisioning run of
//    all four against the sum of four runs of one token each (goal: the parallel run at least 1.6
//    times faster);
//  - 16 tokens formatted at once, and the image workers above: peak memory of each worker (goal:
//    under 16 MiB) and of the parent (goal: under 32 MiB), as the parent reports them (the peak
//    resident size the kernel kept for each worker it waited for, and its own). Each partition takes
//    a drive letter from E: to Z:, which hold 11 tokens with a CD-ROM and a flash partition; the 16
//    are tokens with a flash partition alone (device type 3), one letter each, all 16 shown.
// Needs root for the private pcscd, as the end-to-end tests do. Prints the figures and the machine's
// load average, which matters on a shared machine; exits 1 when a goal is missed.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/sim_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using vivev::test::runCommand;
using vivev::test::SimEnvironment;

constexpr unsigned kParallelTokens = 4;
constexpr unsigned kImageMiB = 256;
constexpr unsigned kMemoryTokens = 16;
constexpr double kSpeedGoal = 1.6;
constexpr long kWorkerGoalKiB = 16 * 1024;
constexpr long kParentGoalKiB = 32 * 1024;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Runs vivev with these arguments (the report on standard output), timing it.
json timed(const SimEnvironment& env, const std::string& args, double& seconds) {
    const auto start = Clock::now();
    const auto out = runCommand("(" + env.vivevExe() + " " + args + " 2>/dev/null)");
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto doc = json::parse(out.text, nullptr, false);
    if (out.status != 0 || doc.is_discarded()) {
        std::cerr << "vivev " << args << " ended with " << out.status << ":\n" << out.text << "\n";
        return nullptr;
    }
    return doc;
}

long maxWorkerKiB(const json& doc) {
    long peak = 0;
    for (const auto& t : doc["tokens"]) {
        peak = std::max(peak, t["peakKiB"].get<long>());
    }
    return peak;
}

}  // namespace

int main() {
    bool met = true;
    std::printf("load average before: %s (2 cores)\n", loadAverage().c_str());
    long imageWorkerKiB = 0;
    long imageParentKiB = 0;
    {
        SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 1024, kParallelTokens, 384);
        env.startDaemon();
        const auto image = env.path("image.iso");
        runCommand("head -c " + std::to_string(kImageMiB) + "M /dev/urandom > " + image.string());
        const auto pin = env.path("pin.txt");
        std::ofstream(pin) << "87654321\n";
        const std::string work = "--iso " + image.string() + " --verify --pin-stdin --json < " + pin.string();

        double sequential = 0;
        for (unsigned t = 1; t <= kParallelTokens; ++t) {
            double s = 0;
            if (timed(env, "provision --serial " + SimEnvironment::serialOf(t) + " " + work, s).is_null()) {
                return 2;
            }
            sequential += s;
        }
        double parallel = 0;
        const json doc = timed(env, "provision " + work, parallel);
        if (doc.is_null()) {
            return 2;
        }
        const double ratio = sequential / parallel;
        std::printf(
            "%u tokens x %u MiB with verify: one after another %.1f s, at once %.1f s: %.2fx (goal %.1fx)\n",
            kParallelTokens, kImageMiB, sequential, parallel, ratio, kSpeedGoal);
        met = met && ratio >= kSpeedGoal;
        imageWorkerKiB = maxWorkerKiB(doc);
        imageParentKiB = doc["parentPeakKiB"].get<long>();
    }
    {
        SimEnvironment env(VIVEV_SIM_EXE, VIVEV_EXE, 256, kMemoryTokens);
        env.startDaemon("--device-type 3");
        const std::size_t shown = env.listTokens()["tokens"].size();
        double s = 0;
        const json doc = timed(env, "provision --label MEMORY --yes --json", s);
        if (doc.is_null() || shown != kMemoryTokens || doc["tokens"].size() != shown ||
            doc["succeeded"] != kMemoryTokens) {
            std::cerr << kMemoryTokens << " tokens, " << shown << " shown: " << doc.dump(2) << "\n";
            return 2;
        }
        // How many workers were busy on average: 16 when they all ran through the whole run.
        double workerSeconds = 0;
        for (const auto& t : doc["tokens"]) {
            workerSeconds += t["seconds"].get<double>();
        }
        const long formatParent = doc["parentPeakKiB"].get<long>();
        const long worker = std::max(maxWorkerKiB(doc), imageWorkerKiB);
        const long parent = std::max(formatParent, imageParentKiB);
        std::printf(
            "%u tokens formatted at once in %.1f s (%.1f workers busy on average); peak memory: format "
            "workers %ld KiB, image workers %ld KiB (goal < %ld); parent %ld KiB with %u workers, %ld KiB "
            "with %u (goal < %ld)\n",
            kMemoryTokens, s, workerSeconds / s, maxWorkerKiB(doc), imageWorkerKiB, kWorkerGoalKiB,
            formatParent, kMemoryTokens, imageParentKiB, kParallelTokens, kParentGoalKiB);
        met = met && worker < kWorkerGoalKiB && parent < kParentGoalKiB;
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    return met ? 0 : 1;
}
