#include "platform/machine_view/sim_system.h"

namespace vivev::platform::sim {

ErrorCode SimSystem::checkAdministrator(bool& isMember) {
    if (config_.administratorCheckError != err::kSuccess) {
        return config_.administratorCheckError;
    }
    isMember = config_.administrator;
    return err::kSuccess;
}

}  // namespace vivev::platform::sim
