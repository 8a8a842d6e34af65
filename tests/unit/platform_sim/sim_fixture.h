#pragma once
// Shared set-up of the simulated-host tests: small virtual tokens on a simulated machine, and
// helpers that read the machine only through its ports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace vivev::platform::sim::test {

inline vivev::sim::TokenModel smallToken(int n) {
    vivev::sim::TokenModel m;
    m.serial = "TV00000000" + std::to_string(10 + n);
    m.flashSectors = 131072;  // 64 MiB
    m.cdSectors = 16384;      // 8 MiB
    return m;
}

class SimHostFixture : public ::testing::Test {
protected:
    vivev::sim::VirtualToken& addToken(TokenOptions options = {}) {
        tokens_.push_back(
            std::make_unique<vivev::sim::VirtualToken>(smallToken(static_cast<int>(tokens_.size()))));
        machine_.addToken(*tokens_.back(), std::move(options));
        return *tokens_.back();
    }
    Host& host() { return machine_.host(); }

    SimHost machine_;
    std::vector<std::unique_ptr<vivev::sim::VirtualToken>> tokens_;
};

inline std::string utf16ToAscii(const std::vector<std::uint8_t>& b, std::size_t from = 0) {
    std::string r;
    for (std::size_t i = from; i + 1 < b.size(); i += 2) {
        r.push_back(static_cast<char>(b[i]));
    }
    return r;
}

inline std::string hashSlashes(std::string s) {
    for (char& c : s) {
        if (c == '\\') {
            c = '#';
        }
    }
    return s;
}

}  // namespace vivev::platform::sim::test
