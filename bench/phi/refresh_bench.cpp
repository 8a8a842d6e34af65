// The device-list refresh of the desktop shell on the simulated host: the token list, then per token
// its information, interface and ids. Goal: under 10 ms for one token, under 100 ms for sixteen.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "phi/phi_api.h"
#include "phi/state.h"
#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace {

namespace psim = vivev::platform::sim;
namespace vsim = vivev::sim;

// Builds a simulated host with `state.range(0)` virtual tokens, opens the API session once outside
// the timed loop, and then times only the refresh: one listing plus three device calls per token.
// The session is closed and the host cleared after the loop even when an iteration stops early
// with `break`.
void refresh(benchmark::State& state) {
    const auto tokens = static_cast<std::size_t>(state.range(0));
    // One token shows the usual CD-ROM and disk pair; sixteen single-unit tokens fit the letters.
    const std::uint8_t type = tokens == 1 ? 21 : 3;
    std::vector<std::unique_ptr<vsim::VirtualToken>> owned;
    for (std::size_t i = 0; i < tokens; ++i) {
        vsim::TokenModel m;
        m.deviceType = type;
        // Distinct serials per token, counting up from the base: TVB100000000, TVB100000001, and
        // so on.
        m.serial = "TVB" + std::to_string(100000000 + i);
        owned.push_back(std::make_unique<vsim::VirtualToken>(m));
    }
    // The host and the tokens it was given stay alive until the function returns, so they outlast
    // the session opened on them.
    auto host = std::make_unique<psim::SimHost>();
    for (auto& t : owned) {
        host->addToken(*t);
    }
    // Clears earlier API state before pointing the API at this host, so the two benchmark
    // arguments don't share leftovers.
    vivev::phi::phiResetState();
    vivev::phi::phiSetHost(host->host());
    std::uint32_t version = 0;
    if (Phi_InitAPI(&version) != PHI_OK) {
        state.SkipWithError("Phi_InitAPI failed");
        return;
    }

    // Each iteration clears every entry and sets its size field before listing, so no result from
    // the previous pass is left behind.
    std::vector<PhiTokenEntry> entries(PHI_MAX_TOKENS);
    for (auto _ : state) {
        for (auto& e : entries) {
            e = PhiTokenEntry{};
            e.size = PHI_TOKEN_ENTRY_SIZE;
        }
        // Passes in the array's capacity and gets back the number of tokens found, which must
        // equal the number of tokens added.
        std::uint32_t count = PHI_MAX_TOKENS;
        if (Phi_ListTokens(entries.data(), &count, nullptr, nullptr, 0) != PHI_OK || count != tokens) {
            state.SkipWithError("Phi_ListTokens failed");
            break;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each device call below addresses the token by the first of its letters.
            const char letter = entries[i].letters[0];
            PhiDeviceInfo info{};
            info.size = PHI_DEVICE_INFO_SIZE;
            std::uint8_t current = 0;
            std::uint8_t defaultInterface = 0;
            PhiVidPid ids{};
            // The `&&` chain stops at the first call that fails, and one failure ends the
            // iteration.
            const bool ok = Phi_GetDeviceInfo(letter, &info) == PHI_OK &&
                            Phi_GetInterfaceType(letter, &current, &defaultInterface) == PHI_OK &&
                            Phi_GetDeviceVIDPID(letter, &ids, sizeof ids) == PHI_OK;
            if (!ok) {
                state.SkipWithError("a device call failed");
                break;
            }
            // Keeps the results from being optimised away.
            benchmark::DoNotOptimize(info);
            benchmark::DoNotOptimize(ids);
        }
    }
    Phi_CloseAPI();
    vivev::phi::phiClearHost();
}

BENCHMARK(refresh)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
