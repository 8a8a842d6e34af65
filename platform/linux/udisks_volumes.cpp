/*
 * Finds, mounts, unmounts and measures a token unit's file systems, and opens one in a file
 * manager. Each public method reaches the blocksOf_ callback for the unit's current block node,
 * which nodesOf expands to the unit node followed by its partitions, and opens a fresh system-bus
 * connection through udisks(). When that connection exists, the UDisks2 Filesystem interface
 * lists, mounts and unmounts each node; otherwise the kernel's mountinfo table and umount2 are
 * used, and mount reports kNotSupported. show chains place, mount and place again before launch
 * runs the opener on the mount point.
 */
#include "platform/linux/udisks_volumes.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

// Passed to posix_spawnp so the launched opener inherits this process's environment.
extern char** environ;

namespace vivev::platform::linux_host {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
// UDisksBlockObject appends the escaped node name to this prefix.
constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices/";

// The deleters release the connection and each reply on every return path, including the early
// returns after a failed call; sd_bus_flush_close_unref flushes pending output before closing.
struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// An sd_bus_error freed with its scope.
struct BusError {
    // SD_BUS_ERROR_NULL starts the error empty, so the destructor may free it whether or not a
    // call filled it in.
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
    bool is(const char* name) const { return sd_bus_error_has_name(&e, name) != 0; }
};

// mount takes these error names to mean there is nothing to mount on that node, not a refusal, and
// keeps its earlier result for them.
bool objectMissing(const BusError& error) {
    return error.is("org.freedesktop.DBus.Error.UnknownObject") ||
           error.is("org.freedesktop.DBus.Error.UnknownInterface") ||
           error.is("org.freedesktop.DBus.Error.UnknownMethod") ||
           error.is("org.freedesktop.DBus.Error.InvalidArgs");
}

// The system bus with UDisks2 running on it; nothing when there is no bus or no UDisks2 (a server,
// a container): then the kernel's own table and umount2 serve.
Bus udisks() {
    sd_bus* raw = nullptr;
    // An empty Bus is what callers test to choose the kernel-table path.
    if (sd_bus_open_system(&raw) < 0) {
        return {};
    }
    Bus bus(raw);
    BusError error;
    sd_bus_message* r = nullptr;
    // NameHasOwner asks the bus daemon whether any process holds the UDisks2 name, so a reachable
    // bus without UDisks2 also yields an empty Bus.
    const int rc = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameHasOwner", &error.e, &r, "s", kService);
    Message reply(r);
    int owned = 0;
    // The reply's single boolean must be true; a failed call or an unreadable reply counts as no
    // UDisks2.
    if (rc < 0 || sd_bus_message_read(reply.get(), "b", &owned) < 0 || owned == 0) {
        return {};
    }
    return bus;
}

// The mount points UDisks2 lists for a block object; nothing when the object has no file system.
std::optional<std::vector<std::string>> mountPoints(sd_bus* bus, const std::string& object) {
    BusError error;
    sd_bus_message* r = nullptr;
    // The read fails when the object lacks the Filesystem interface. That is how "no file system"
    // (nullopt) is told apart from "file system, not mounted" (an empty vector).
    if (sd_bus_get_property(bus, kService, object.c_str(), kFilesystem, "MountPoints", &error.e, &r, "aay") <
        0) {
        return std::nullopt;
    }
    Message reply(r);
    std::vector<std::string> out;
    // MountPoints is an array of byte arrays, one per mount point.
    if (sd_bus_message_enter_container(reply.get(), 'a', "ay") < 0) {
        return std::nullopt;
    }
    const void* bytes = nullptr;
    std::size_t size = 0;
    // Each element holds the path bytes with trailing NULs; stripping them turns
    // "/media/u/TOKEN\0" into "/media/u/TOKEN".
    while (sd_bus_message_read_array(reply.get(), 'y', &bytes, &size) > 0) {
        std::string path(static_cast<const char*>(bytes), size);
        while (!path.empty() && path.back() == '\0') {
            path.pop_back();
        }
        out.push_back(std::move(path));
        if (size == 0) {
            break;
        }
    }
    return out;
}

// The unit's node, then its partitions' nodes in name order.
std::vector<std::string> nodesOf(const UnitBlocks& b) {
    std::vector<std::string> nodes;
    // A unit that is gone yields no nodes, and callers read the empty list as not connected.
    if (b.node.empty()) {
        return nodes;
    }
    nodes.push_back(b.node);
    std::error_code ec;
    // Subfolders whose names begin with the unit's name and that hold a "partition" file count as
    // partitions. For /dev/sdb that keeps sdb1 and sdb2 and skips other subfolders.
    const std::string base = std::filesystem::path(b.node).filename();
    // Passing ec makes an unreadable sysfs folder end the scan without throwing, leaving only the
    // unit node.
    for (const auto& entry : std::filesystem::directory_iterator(b.sysPath, ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind(base, 0) == 0 && std::filesystem::exists(entry.path() / "partition", ec)) {
            nodes.push_back("/dev/" + name);
        }
    }
    // Sorting from the second entry keeps the unit node first, because directory order is
    // unspecified. Plain string order puts sdb10 before sdb2.
    std::sort(nodes.begin() + 1, nodes.end());
    return nodes;
}

// Mount points of `node` from the kernel's table (fields 5 and 10 of mountinfo).
std::vector<std::string> kernelMountPoints(const std::string& node) {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // mountinfo separates the optional fields from the file-system type and source with " - ".
        // The line is split there and each half is read by position.
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, devno, root, mountPoint, type, source;
        // Before the separator come mount id, parent id, major:minor, root and mount point. After
        // it come type and source, and the source is compared with the /dev node.
        head >> id >> parent >> devno >> root >> mountPoint;
        tail >> type >> source;
        if (source == node) {
            out.push_back(mountPoint);
        }
    }
    return out;
}

// Where `node`'s file system is mounted.
std::vector<std::string> mountsOf(sd_bus* bus, const std::string& node) {
    // With UDisks2 its view is used, and a node without a file system counts as unmounted;
    // otherwise the kernel table is read.
    if (bus != nullptr) {
        return mountPoints(bus, UDisksBlockObject(node)).value_or(std::vector<std::string>{});
    }
    return kernelMountPoints(node);
}

ErrorCode launch(const std::string& folder) {
    // A set, non-empty VIVEV_FILE_MANAGER replaces the opener; otherwise xdg-open is looked up on
    // PATH by posix_spawnp.
    const char* chosen = std::getenv("VIVEV_FILE_MANAGER");
    const std::string program = (chosen != nullptr && *chosen != '\0') ? chosen : "xdg-open";
    // argv is the program name, then the folder. The const_casts only satisfy posix_spawnp's
    // signature.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return err::kFileNotFound;
    }
    // The opener hands the folder over and leaves; a desktop-less machine makes it fail at once.
    int status = 0;
    // Waiting for the exit means success only when the opener itself exits with 0. A signal or a
    // non-zero exit gives kFileNotFound, the same as failing to start.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return err::kSuccess;
    }
    return err::kFileNotFound;
}

}  // namespace

// Only the node's final path component is used. Letters and digits pass unchanged, and each other
// byte becomes "_" plus two lower-case hex digits, so "/dev/dm-0" gives
// ".../block_devices/dm_2d0".
std::string UDisksBlockObject(const std::string& node) {
    std::string name = std::filesystem::path(node).filename();
    std::string out = kBlockPrefix;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            // hex holds "_", two digits and the terminating NUL, and a byte never needs more than
            // two digits.
            std::snprintf(hex, sizeof hex, "_%02x", c);
            out += hex;
        }
    }
    return out;
}

// Returns the node list, plus the first node found mounted and its first mount point. Without a
// mount, the expected file-system node is returned with an empty mountPoint.
sim::UnitPlace UDisksVolumes::place(std::uint8_t unit) {
    const UnitBlocks b = blocksOf_(unit);
    sim::UnitPlace p;
    p.nodes = nodesOf(b);
    if (p.nodes.empty()) {
        return p;
    }
    // One bus connection serves every node of this call and closes when place returns.
    Bus bus = udisks();
    // Nodes are tried unit-first, so a file system directly on the unit wins over its partitions.
    for (const auto& node : p.nodes) {
        const auto points = mountsOf(bus.get(), node);
        if (!points.empty()) {
            p.node = node;
            p.mountPoint = points.front();
            return p;
        }
    }
    // Not mounted: the file system is on the first partition when the unit has partitions (the
    // flash unit holds one behind its MBR), else on the unit itself (the CD-ROM).
    p.node = p.nodes.size() > 1 ? p.nodes[1] : p.nodes.front();
    return p;
}

// Unmounts each mounted node of the unit. Nodes without a file system or without mounts are
// skipped, so a unit with nothing mounted succeeds.
ErrorCode UDisksVolumes::unmount(std::uint8_t unit) {
    const UnitBlocks b = blocksOf_(unit);
    if (b.node.empty()) {
        return err::kDeviceNotConnected;
    }
    Bus bus = udisks();
    for (const auto& node : nodesOf(b)) {
        if (bus) {
            const auto points = mountPoints(bus.get(), UDisksBlockObject(node));
            if (!points || points->empty()) {
                continue;
            }
            BusError error;
            sd_bus_message* r = nullptr;
            const int rc = sd_bus_call_method(bus.get(), kService, UDisksBlockObject(node).c_str(),
                                              kFilesystem, "Unmount", &error.e, &r, "a{sv}", 0);
            Message reply(r);
            if (rc < 0) {
                // Busy, or not this user's to unmount: either way the volume cannot be had.
                return err::kAccessDenied;
            }
            continue;
        }
        // Without UDisks2, each kernel mount point of the node is detached directly, which needs
        // the right to unmount it.
        for (const auto& point : kernelMountPoints(node)) {
            if (::umount2(point.c_str(), 0) != 0) {
                return err::kAccessDenied;
            }
        }
    }
    return err::kSuccess;
}

// Mounts the first node that has a file system and is not mounted yet. A node already mounted
// returns success at once.
ErrorCode UDisksVolumes::mount(std::uint8_t unit) {
    const UnitBlocks b = blocksOf_(unit);
    if (b.node.empty()) {
        return err::kDeviceNotConnected;
    }
    Bus bus = udisks();
    if (!bus) {
        return err::kNotSupported;  // without UDisks2 mounting is the administrator's business
    }
    // kUnrecognizedVolume stays the answer when no node has a file system. A refusal with any
    // other error name turns it into kAccessDenied, and a later node's success still wins.
    ErrorCode result = err::kUnrecognizedVolume;
    for (const auto& node : nodesOf(b)) {
        const auto points = mountPoints(bus.get(), UDisksBlockObject(node));
        if (!points) {
            continue;  // no file system there
        }
        if (!points->empty()) {
            return err::kSuccess;
        }
        BusError error;
        sd_bus_message* r = nullptr;
        const int rc = sd_bus_call_method(bus.get(), kService, UDisksBlockObject(node).c_str(), kFilesystem,
                                          "Mount", &error.e, &r, "a{sv}", 0);
        Message reply(r);
        if (rc >= 0) {
            return err::kSuccess;
        }
        result = objectMissing(error) ? result : err::kAccessDenied;
    }
    return result;
}

// Space is read from the mounted file system only, so an unmounted unit reports kNotReady.
ErrorCode UDisksVolumes::space(std::uint8_t unit, DiskSpace& out) {
    const auto where = place(unit);
    if (where.mountPoint.empty()) {
        return err::kNotReady;
    }
    struct statvfs st {};
    if (::statvfs(where.mountPoint.c_str(), &st) != 0) {
        return err::kNotReady;
    }
    // The block counts are in f_frsize units, and f_bsize is used when f_frsize is 0. With 4096
    // and 1000 available blocks, 4,096,000 bytes are available.
    const std::uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    // Passed in this order: bytes available to unprivileged users, total bytes, and free bytes
    // including reserved blocks.
    out = DiskSpace{st.f_bavail * block, st.f_blocks * block, st.f_bfree * block};
    return err::kSuccess;
}

// A fresh place after mounting is what reveals the new mount point. A mount that succeeds but
// leaves none visible gives kFileNotFound.
ErrorCode UDisksVolumes::show(std::uint8_t unit) {
    auto where = place(unit);
    if (where.node.empty()) {
        return err::kDeviceNotConnected;
    }
    if (where.mountPoint.empty()) {
        if (const ErrorCode e = mount(unit); e != err::kSuccess) {
            return e;
        }
        where = place(unit);
        if (where.mountPoint.empty()) {
            return err::kFileNotFound;
        }
    }
    return launch(where.mountPoint);
}

}  // namespace vivev::platform::linux_host
