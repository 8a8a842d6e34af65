#pragma once
// The system port of a simulated machine: a chosen OS version and administrator state, sleeps on
// a virtual clock, debugger lines kept for inspection.

#include <functional>
#include <string>
#include <vector>

#include "platform/machine_view/virtual_clock.h"
#include "platform/system.h"

namespace vivev::platform::sim {

struct SystemConfig {
    OsVersion osVersion{6, 1, 7601};
    bool administrator = true;
    // Non-zero: the administrator check itself fails with this error.
    ErrorCode administratorCheckError = err::kSuccess;
    std::string computerName = "VIVEV-SIM";
    std::uint32_t sessionId = 1;
    // Set: asked at every administrator check instead of `administrator` (a real machine).
    std::function<bool()> administratorProbe;
    // Sleeps take real time as well (a real machine, where devices take their time).
    bool realTime = false;
};

class SimSystem final : public ISystem {
public:
    SimSystem(SystemConfig config, VirtualClock& clock) : config_(std::move(config)), clock_(clock) {}

    OsVersion osVersion() override { return config_.osVersion; }
    ErrorCode checkAdministrator(bool& isMember) override;
    void sleep(std::uint32_t milliseconds) override;
    void debugOutput(std::string_view line) override { debugLines_.emplace_back(line); }
    std::string computerName() override { return config_.computerName; }
    std::uint32_t sessionId() override { return config_.sessionId; }

    SystemConfig& config() { return config_; }
    // Whether this machine's user is an administrator now (the probe where there is one).
    bool administrator() const {
        return config_.administratorProbe ? config_.administratorProbe() : config_.administrator;
    }
    const std::vector<std::string>& debugLines() const { return debugLines_; }

private:
    SystemConfig config_;
    VirtualClock& clock_;
    std::vector<std::string> debugLines_;
};

}  // namespace vivev::platform::sim
