// A simulated machine with virtual tokens, bound to the flash-controller API for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "phi/phi_api.h"
#include "phi/state.h"
#include "platform/machine_view/sim_host.h"
#include "sim/firmware/virtual_token.h"

namespace vivev::phi::testing {

namespace psim = vivev::platform::sim;
namespace vsim = vivev::sim;

// OS 5.1 without administrator rights; the OsGeneration cases show this is the only listed
// combination that yields an unprivileged session.
inline psim::MachineConfig unprivilegedMachine() {
    psim::MachineConfig cfg;
    cfg.system.osVersion = {5, 1, 2600};
    cfg.system.administrator = false;
    return cfg;
}

// A token model of the older family with the layout of `deviceType`.
inline vsim::TokenModel olderModel(std::uint8_t deviceType) {
    // Pins the family to Older and fixes the chip id; newModel below leaves both at the TokenModel
    // defaults.
    vsim::TokenModel m;
    m.family = vsim::Family::Older;
    m.deviceType = deviceType;
    m.chipId = 0x2232;
    return m;
}

inline vsim::TokenModel newModel(std::uint8_t deviceType) {
    vsim::TokenModel m;
    m.deviceType = deviceType;
    return m;
}

class PhiTest : public ::testing::Test {
protected:
    // The API state is global, reached through apiState(), so each test starts from a reset.
    // TearDown unbinds the host before resetting, so no state keeps a reference to this fixture's
    // host once the fixture is destroyed.
    void SetUp() override { phiResetState(); }
    void TearDown() override {
        phiClearHost();
        phiResetState();
    }

    // Builds the machine; call before adding tokens.
    psim::SimHost& machine(psim::MachineConfig cfg = {}) {
        // Replaces any earlier host; tokens added before this call stay registered only with the
        // discarded one.
        host_ = std::make_unique<psim::SimHost>(std::move(cfg));
        return *host_;
    }

    // Creates a default machine if none exists. The fixture owns the token, and the host receives
    // only a reference to it.
    vsim::VirtualToken& addToken(vsim::TokenModel model = {}, psim::TokenOptions options = {}) {
        if (!host_) {
            machine();
        }
        tokens_.push_back(std::make_unique<vsim::VirtualToken>(std::move(model)));
        host_->addToken(*tokens_.back(), std::move(options));
        return *tokens_.back();
    }

    // Binds the host and opens the API session.
    void start() {
        if (!host_) {
            machine();
        }
        // The host must be bound before InitAPI, which otherwise answers PHI_NOT_INITIALISED. A
        // failed ASSERT here returns only from start(), not from the calling test.
        phiSetHost(host_->host());
        std::uint32_t version = 0;
        ASSERT_EQ(Phi_InitAPI(&version), PHI_OK);
        ASSERT_EQ(version, static_cast<std::uint32_t>(PHI_API_VERSION));
    }

    struct Listing {
        std::int32_t result = -1;
        std::uint32_t count = 0;
        std::vector<PhiTokenEntry> entries;
    };

    // Prepares `capacity` records with their size field set and passes the capacity in through
    // count, which comes back as the number found. vids and pids are parallel arrays whose length
    // is vids.size(); empty vectors give the no-filter call.
    Listing list(std::uint32_t capacity = PHI_MAX_TOKENS, const std::vector<std::int32_t>& vids = {},
                 const std::vector<std::int32_t>& pids = {}) {
        Listing l;
        l.entries.assign(capacity, PhiTokenEntry{});
        for (auto& e : l.entries) {
            e.size = PHI_TOKEN_ENTRY_SIZE;
        }
        l.count = capacity;
        l.result = Phi_ListTokens(l.entries.data(), &l.count, vids.data(), pids.data(),
                                  static_cast<std::int32_t>(vids.size()));
        return l;
    }

    // Uses letterCount rather than a terminator, so a zero letter for a unit without a drive stays
    // inside the string.
    static std::string lettersOf(const PhiTokenEntry& e) { return std::string(e.letters, e.letterCount); }

    psim::SimHost& host() { return *host_; }
    psim::VirtualClock& clock() { return host_->clock(); }

private:
    // Tokens outlive the host that refers to them.
    std::vector<std::unique_ptr<vsim::VirtualToken>> tokens_;
    std::unique_ptr<psim::SimHost> host_;
};

}  // namespace vivev::phi::testing
