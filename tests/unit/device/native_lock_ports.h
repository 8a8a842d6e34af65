#pragma once
// The running system's own named objects (in a scope of this test binary's own) and system port, for
// tests that take the device locks for real: POSIX objects on Linux, Win32 ones under Windows.

#include <memory>

#include "platform/named_objects.h"
#include "platform/system.h"

namespace vivev::test {

class NativeLockPorts {
public:
    virtual ~NativeLockPorts() = default;  // removes the scope's objects
    virtual platform::INamedObjects& objects() = 0;
    virtual platform::ISystem& system() = 0;
};

std::unique_ptr<NativeLockPorts> MakeNativeLockPorts();

}  // namespace vivev::test
