#pragma once
// The real machine on Linux: tokens found through udev, driven through their own nodes (SG_IO on
// the SCSI units, the hidraw node, control transfers on usbfs), their volumes unmounted and mounted
// through UDisks2. The algorithms see it through the same machine view as the simulated tokens.

#include <memory>
#include <string>
#include <vector>

#include "platform/machine_view/sim_host.h"
#include "platform/places.h"

namespace vivev::platform::linux_host {

using platform::NodeProblem;

class LinuxMachine {
public:
    explicit LinuxMachine(sim::MachineConfig config = {});
    ~LinuxMachine();
    LinuxMachine(const LinuxMachine&) = delete;
    LinuxMachine& operator=(const LinuxMachine&) = delete;

    sim::SimHost& view();
    Host& host() { return view().host(); }
    // Nodes of the plugged tokens that cannot be opened for lack of permission.
    std::vector<NodeProblem> permissionProblems();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The installed rules file's name.
inline constexpr const char* kUdevRulesFile = "70-vivev-token.rules";

}  // namespace vivev::platform::linux_host
