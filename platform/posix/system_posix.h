#pragma once
// The system port on a POSIX machine.

#include "platform/system.h"

namespace vivev::platform::posix {

class PosixSystem final : public ISystem {
public:
    PosixSystem();

    // The kernel release, e.g. 6.1.0.
    OsVersion osVersion() override;
    // Effective user id 0 counts as administrator.
    ErrorCode checkAdministrator(bool& isMember) override;
    void sleep(std::uint32_t milliseconds) override;
    // Written to standard error only when VIVEV_DEBUG is set and not "0".
    void debugOutput(std::string_view line) override;
    std::string computerName() override;
    // The audit login session when the kernel keeps one, else the user id, so the processes of
    // one login share their named objects.
    std::uint32_t sessionId() override;

private:
    bool debugEnabled_;
};

// Parses a kernel release such as "6.1.0-18-amd64"; missing parts stay 0.
OsVersion parseKernelRelease(std::string_view release);

}  // namespace vivev::platform::posix
