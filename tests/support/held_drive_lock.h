#pragma once
// One drive's cross-process lock held by the test, as another program would hold it, for tests of
// what waits for it. Header-only: it needs the device layer, which only such tests link.

#include <memory>

#include "device/phi_token.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/sim/socket_link.h"

namespace vivev::test {

class HeldDriveLock {
public:
    explicit HeldDriveLock(char letter) : host_(platform::sim::MakeDaemonHost()) {
        host_->host().namedObjects = &named_;
        device::CPhiToken::StSetHost(host_->host());
        token_ = std::make_unique<device::CPhiToken>(letter, letter, 0);
        lock_ = std::make_unique<device::PhiTokenLockScope>(*token_);
    }
    HeldDriveLock(const HeldDriveLock&) = delete;
    HeldDriveLock& operator=(const HeldDriveLock&) = delete;

private:
    // Members end in reverse: the lock, then the token, before the objects and the host it uses.
    std::unique_ptr<platform::sim::SimHost> host_;
    platform::posix::PosixNamedObjects named_;
    std::unique_ptr<device::CPhiToken> token_;
    std::unique_ptr<device::PhiTokenLockScope> lock_;
};

}  // namespace vivev::test
