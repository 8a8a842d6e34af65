/*
 * Supplies the POSIX lock ports: named objects under a suffix of this process's own, plus the
 * system port, and removes the objects under that suffix on destruction.
 */
#include <unistd.h>

#include <string>

#include "platform/posix/named_objects_posix.h"
#include "platform/posix/system_posix.h"
#include "tests/unit/device/native_lock_ports.h"

namespace vivev::test {
namespace {

class PosixPorts final : public NativeLockPorts {
public:
    // Named objects outlive the process unless removed, so the destructor clears everything under
    // this suffix.
    ~PosixPorts() override { platform::posix::PosixNamedObjects::removeObjects(suffix_); }
    platform::INamedObjects& objects() override { return objects_; }
    platform::ISystem& system() override { return system_; }

private:
    // Must stay declared before objects_, because members are built in declaration order and
    // objects_ is built from it; the pid keeps parallel test processes apart.
    std::string suffix_ = ".devtest" + std::to_string(::getpid());
    platform::posix::PosixNamedObjects objects_{suffix_};
    platform::posix::PosixSystem system_;
};

}  // namespace

std::unique_ptr<NativeLockPorts> MakeNativeLockPorts() {
    return std::make_unique<PosixPorts>();
}

}  // namespace vivev::test
