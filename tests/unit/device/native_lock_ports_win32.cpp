#include <windows.h>

#include <string>

#include "platform/win32/win32_host.h"
#include "tests/unit/device/native_lock_ports.h"

namespace vivev::test {
namespace {

// Win32 objects go with their last handle: nothing is left to remove.
class Win32Ports final : public NativeLockPorts {
public:
    platform::INamedObjects& objects() override { return objects_; }
    platform::ISystem& system() override { return system_; }

private:
    platform::win32::Win32NamedObjects objects_{".devtest" + std::to_string(::GetCurrentProcessId())};
    platform::win32::Win32System system_;
};

}  // namespace

std::unique_ptr<NativeLockPorts> MakeNativeLockPorts() {
    return std::make_unique<Win32Ports>();
}

}  // namespace vivev::test
