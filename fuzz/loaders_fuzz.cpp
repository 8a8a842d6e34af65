// The state a simulated token is loaded from: token.json, card.json and flash.img, each of the
// fuzzer's making, read by the daemon as at start-up. A damaged file must be refused with an error.
// Input: [token.json length: 2][token.json][card.json length: 2][card.json][flash.img...].

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_input.h"
#include "sim/daemon/daemon.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "vivev-loaders-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        return fs::path(templ);
    }();
    return dir;
}

void put(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vivev::fuzz::FuzzInput in({data, size});
    const auto token = in.take(in.word() % 4096);
    const auto card = in.take(in.word() % 4096);
    const auto flash = in.rest();

    // The folders are made once: every input writes all three files afresh, and these three are all
    // a load reads, so what an earlier input left (its lock file) changes nothing.
    static const fs::path state = scratch() / "state";
    static const fs::path dir = [] {
        fs::path d = state / "tokens" / "1";
        fs::create_directories(d);
        return d;
    }();
    put(dir / "token.json", token);
    put(dir / "card.json", card);
    put(dir / "flash.img", flash);

    vivev::sim::DaemonOptions options;
    options.stateDir = state;
    options.socketPath = (scratch() / "sim.sock").string();
    try {
        vivev::sim::SimDaemon daemon(options);
    } catch (const vivev::sim::DaemonError&) {
        // The refusal the daemon is meant to give.
    }
    return 0;
}
