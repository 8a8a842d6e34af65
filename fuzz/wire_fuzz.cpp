// The simulated-token daemon's protocol from both ends: the server taking any request (device
// operations and control JSON), the frame reader taking bytes as they trickle in, and the client's
// decoders of token descriptions and command results. Input: [mode][bytes...].

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "sim/daemon/daemon.h"
#include "sim/daemon/wire.h"

namespace {

namespace wire = vivev::sim::wire;
namespace fs = std::filesystem;

// One daemon for the whole run: building tokens per input would drown the parsing in set-up.
vivev::sim::SimDaemon& daemon() {
    static std::unique_ptr<vivev::sim::SimDaemon> d = [] {
        std::string templ = (fs::temp_directory_path() / "vivev-wire-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        vivev::sim::DaemonOptions options;
        options.stateDir = templ;
        options.socketPath = templ + "/sim.sock";
        options.flashMiB = 64;
        options.cdMiB = 16;
        options.tokens = 2;
        return std::make_unique<vivev::sim::SimDaemon>(options);
    }();
    return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vivev::fuzz::FuzzInput in({data, size});
    const std::uint8_t mode = in.byte();
    auto bytes = in.rest();
    switch (mode % 4) {
        case 0: {
            // A control request: stop, dump and load would touch the run itself or files by name.
            const std::string text(bytes.begin(), bytes.end());
            if (text.find("stop") != std::string::npos || text.find("dump") != std::string::npos ||
                text.find("load") != std::string::npos || text.find("delay") != std::string::npos) {
                return 0;
            }
            const auto answer = daemon().handle(
                wire::Writer().u8(static_cast<std::uint8_t>(wire::Op::Control)).text(text).take());
            wire::Reader r(answer);
            (void)nlohmann::json::parse(r.text());  // the answer is always JSON
            return 0;
        }
        case 1: {
            if (!bytes.empty() && bytes[0] == static_cast<std::uint8_t>(wire::Op::Control)) {
                return 0;  // covered above, with the guard
            }
            daemon().handle(bytes);
            return 0;
        }
        case 2: {
            wire::FrameReader reader;
            std::size_t at = 0;
            try {
                while (at < bytes.size()) {
                    auto space = reader.space();
                    const std::size_t n =
                        std::min<std::size_t>({space.size(), bytes.size() - at, 1u + mode / 4});
                    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
                    at += n;
                    if (reader.advance(n)) {
                        reader.take();
                    }
                }
            } catch (const wire::WireError&) {
            }
            return 0;
        }
        case 3: {
            try {
                wire::Reader r(bytes);
                if ((mode & 4) != 0) {
                    wire::getDescription(r);
                } else {
                    wire::getScsiResult(r);
                }
            } catch (const wire::WireError&) {
            }
            return 0;
        }
    }
    return 0;
}
