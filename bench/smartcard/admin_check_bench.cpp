// The whole administrator check (list readers, connect, select the applet, login) through a private
// pcscd and a virtual card on vpcd. Goal: median under 50 ms.
//
//   bench_smartcard_admin_check --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <optional>

#include "smartcard/admin_check.h"
#include "smartcard/scard_token.h"
#include "tests/support/pcsc_cards.h"

namespace {

void BM_AdminCheck(benchmark::State& state) {
    vivev::testsupport::PcscWithCards env;
    env.insert(0, vivev::testsupport::tokenConfig());
    const std::u16string pin = u"87654321";
    for (auto _ : state) {
        vivev::smartcard::CPcscReaderSource readers;
        auto outcome =
            vivev::smartcard::RunAdminCheck(readers, [&] { return std::optional<std::u16string>(pin); });
        if (outcome != vivev::smartcard::AdminCheckOutcome::Ok) {
            state.SkipWithError(vivev::smartcard::AdminCheckOutcomeName(outcome));
            break;
        }
    }
}
BENCHMARK(BM_AdminCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
