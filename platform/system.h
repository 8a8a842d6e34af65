#pragma once
// Process and machine services. sleep() is the only way the core waits, so tests can run it on
// a virtual clock.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vivev::platform {

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

class ISystem {
public:
    virtual ~ISystem() = default;

    virtual OsVersion osVersion() = 0;
    // Membership of the administrators group. A non-zero result means the check itself could not
    // be made, and `isMember` is then meaningless.
    virtual ErrorCode checkAdministrator(bool& isMember) = 0;
    virtual void sleep(std::uint32_t milliseconds) = 0;
    // One line for a debugger or a diagnostic log; not shown to the user.
    virtual void debugOutput(std::string_view line) = 0;
    virtual std::string computerName() = 0;
    // The login session the process runs in; named objects are scoped by it.
    virtual std::uint32_t sessionId() = 0;
};

}  // namespace vivev::platform
