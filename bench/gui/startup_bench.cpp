// Start-up of the desktop utility to its first shown window, with one simulated token attached:
// opening the API session, listing and reading the token, building the pages and showing them.
// Goal: under 300 ms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "app/main_dialog.h"
#include "app/program.h"
#include "device/prompt.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace {

void BM_StartupToFirstWindow(benchmark::State& state) {
    vivev::platform::posix::PosixNamedObjects namedObjects(".guibench" + std::to_string(::getpid()));
    vivev::sim::VirtualToken token;
    for (auto _ : state) {
        vivev::platform::sim::SimHost host;
        host.addToken(token);
        host.host().namedObjects = &namedObjects;
        vivev::app::Program program(host.host());
        auto dialog = std::make_unique<vivev::app::CCorvelVivevDlg>(program.context(), [](int) {});
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()) || dialog->devices().size() != 1) {
            state.SkipWithError("the window did not show the token");
            break;
        }
        state.PauseTiming();
        dialog.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
