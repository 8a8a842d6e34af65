// Writing an ISO image from the window against the command-line tool, in one run, to the same
// vivev-sim token behind a private pcscd: the CD-ROM page's "Загрузить ISO" with its progress
// display (administrator check, file, size check, writing, media change, the success box)
// against `vivev write-iso` of the same image. Goal: the window's rate at least 0.8 of the tool's.
// Each side's time counts from start-up (the window: host, main window; the tool: its process) to
// the end of the operation. Needs root for the private pcscd, as the end-to-end tests do.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <utf8.h>

#include <QApplication>
#include <chrono>
#include <iostream>
#include <memory>

#include "app/main_dialog.h"
#include "app/program.h"
#include "bench/support/sim_environment.h"
#include "device/prompt.h"
#include "device/string_table.h"
#include "platform/sim/socket_link.h"
#include "ui/cd_page.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vivev::bench::readFile;
using vivev::bench::spawn;
using vivev::bench::TempDir;

vivev::bench::SimEnvironment& env() {
    static vivev::bench::SimEnvironment e({VIVEV_BUILD_DIR, VIVEV_SIMENV, VIVEV_EXE});
    return e;
}

// The person at the window: picks the image, types the PIN, presses OK on every box.
class Person final : public vivev::device::IPrompt {
public:
    Person(std::string file, std::u16string pin) : file_(std::move(file)), pin_(std::move(pin)) {}
    vivev::device::MessageAnswer ShowMessage(const vivev::device::MessageRequest& request) override {
        ids.push_back(request.id);
        return vivev::device::MessageAnswer::Ok;
    }
    std::optional<std::string> ChooseFile(const vivev::device::FileRequest&) override { return file_; }
    std::optional<std::u16string> RequestAdminPin() override { return pin_; }

    std::vector<std::uint32_t> ids;

private:
    std::string file_;
    std::u16string pin_;
};

struct Took {
    double seconds = -1;  // negative when the window did not end in success
    double cpuSeconds = 0;
};

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return vivev::bench::CpuSeconds(usage);
}

// The window's whole path: start-up to the main window, then "Загрузить ISO" on the CD-ROM page.
Took WriteFromTheWindow(const fs::path& iso) {
    Person person(iso.string(), utf8::utf8to16(env().adminPin()));
    vivev::device::SetPrompt(&person);
    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    bool done = false;
    {
        auto host = vivev::platform::sim::MakeDaemonHost();
        vivev::app::Program program(host->host());
        vivev::app::CCorvelVivevDlg dialog(program.context(), [](int) {});
        dialog.show();
        if (dialog.devices().size() == 1 && dialog.cd() != nullptr) {
            dialog.cd()->OnLoadIso();
            done = person.ids == std::vector<std::uint32_t>{vivev::device::IDS_SUCCESS};
        }
    }
    Took took;
    took.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    took.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    vivev::device::SetPrompt(nullptr);
    if (!done) {
        std::cerr << "iso_write_bench: the window did not write the image; messages:";
        for (auto id : person.ids) {
            std::cerr << " " << id;
        }
        std::cerr << "\n";
        return {};
    }
    return took;
}

// Argument: image size in MiB.
void BM_WriteIsoWindowAgainstCli(benchmark::State& state) {
    TempDir dir;
    const fs::path iso = vivev::bench::makeIso(dir.path(), static_cast<std::uint64_t>(state.range(0)) << 20);
    const double mib = static_cast<double>(fs::file_size(iso)) / 1048576.0;
    const fs::path log = dir.path() / "vivev.log";
    double window = 0;
    double cli = 0;
    double windowCpu = 0;
    double cliCpu = 0;
    for (auto _ : state) {
        const Took w = WriteFromTheWindow(iso);
        if (w.seconds < 0) {
            state.SkipWithError("the window's ISO writing failed");
            return;
        }
        const auto c = spawn({VIVEV_EXE, "write-iso", env().cd(), iso.string(), "--pin-stdin"},
                             env().pinFile().string(), log.string());
        if (c.status != 0) {
            state.SkipWithError(("vivev write-iso failed: " + readFile(log)).c_str());
            return;
        }
        window += w.seconds;
        cli += c.seconds;
        windowCpu += w.cpuSeconds;
        cliCpu += c.cpuSeconds;
        state.SetIterationTime(w.seconds);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["window_MiB_per_s"] = mib * n / window;
    state.counters["cli_MiB_per_s"] = mib * n / cli;
    state.counters["window_to_cli"] = cli / window;  // goal: at least 0.8
    // Each side's own processor time, which a busy machine distorts less than the rates.
    state.counters["window_cpu_ms"] = windowCpu * 1000 / n;
    state.counters["cli_cpu_ms"] = cliCpu * 1000 / n;
}
BENCHMARK(BM_WriteIsoWindowAgainstCli)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    vivev::device::SetApplicationTitle("vivev-gui");
    return vivev::bench::RunBenchmarksIn(argc, argv, "bench_gui_iso_write", &env);
}
