/*
 * Administrator checks and sleeps for the simulated system port: a configured check error takes
 * precedence over the answer, and every sleep advances the virtual clock, after a real wait as
 * well when realTime is set.
 */
#include "platform/machine_view/sim_system.h"

#include <chrono>
#include <thread>

namespace vivev::platform::sim {

ErrorCode SimSystem::checkAdministrator(bool& isMember) {
    if (config_.administratorCheckError != err::kSuccess) {
        return config_.administratorCheckError;
    }
    isMember = administrator();
    return err::kSuccess;
}

void SimSystem::sleep(std::uint32_t milliseconds) {
    if (config_.realTime) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    clock_.sleep(milliseconds);
}

}  // namespace vivev::platform::sim
