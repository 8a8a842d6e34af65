#pragma once
// Where a drive letter's unit is on a machine that names devices by path: its device node and the
// folder its file system is mounted on. A person looks for these, not for the letters the
// algorithms use. Machines that name no nodes (simulated tokens, Windows) give none. Also which
// plugged tokens the machine gave no drive letter, which the algorithms cannot see.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vivev::platform {

struct DrivePlace {
    std::string node;        // the node that holds the file system, e.g. /dev/sdb1 or /dev/sr0
    std::string mountPoint;  // empty when it is not mounted
};

// A node of a plugged token this user may not open (lacking the udev rule, say).
struct NodeProblem {
    std::string node;
    std::string what;  // the kind of node as the kernel calls it: "SCSI generic", "HID", ...
};

class IDrivePlaces {
public:
    virtual ~IDrivePlaces() = default;
    // The place of the token unit behind `letter`; nothing when the machine names none for it.
    virtual std::optional<DrivePlace> place(char letter) = 0;
    // The letter of the token unit that `path` names: one of its nodes (the disk or a partition)
    // or its mount point; 0 when no token unit has it.
    virtual char letterOf(std::string_view path) = 0;
    // The serial numbers of the plugged tokens one of whose units has no drive letter: the machine
    // had none left. The drive scan does not see a token none of whose units has one.
    virtual std::vector<std::string> tokensLackingLetters() = 0;
};

}  // namespace vivev::platform
