/*
 * Implements the token ports on Linux. A shared UdevWatch holds the udev token list and an epoch
 * that moves only after a rescan. Each LinuxTokenLink seat claims one token by serial (or sysfs
 * path when it has none) through a claim vector that every seat shares. Every seat entry point
 * takes the watch mutex and calls refresh first, so the claim, the generation and the cached file
 * descriptors change together. SCSI commands go through SG_IO, string descriptors through usbfs
 * control transfers, and reports through hidraw. LinuxMachine builds the seats, an administrator
 * probe that tests access to the unit nodes, and the SimHost view the algorithms use.
 */
#include "platform/linux/linux_host.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/usbdevice_fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/report_descriptor.h"
#include "platform/linux/udev_scan.h"
#include "platform/linux/udisks_volumes.h"

namespace vivev::platform::linux_host {

namespace {

using vivev::sim::ByteResult;
using vivev::sim::IoStatus;
using vivev::sim::ScsiResult;

// Long enough for the slowest vendor command (a full erase of the flash).
constexpr unsigned kScsiTimeoutMs = 600000;
// Bounds the usbfs GET_DESCRIPTOR control transfer in stringDescriptor.
constexpr unsigned kControlTimeoutMs = 5000;
// hidRead polls a non-blocking node until this deadline, then answers NothingPending.
constexpr auto kHidReadTimeout = std::chrono::seconds(5);
// Size of the sense buffer handed to SG_IO; returned sense is clipped to it.
constexpr std::uint8_t kMaxSense = 32;
constexpr std::uint8_t kRequestGetDescriptor = 6;
constexpr std::uint8_t kDirectionIn = 0x80;
// Shifted into the high byte of wValue; with index 2, wValue becomes 0x0302.
constexpr std::uint16_t kTypeString = 3;
// A descriptor's length field is one byte, so no string descriptor is longer than this.
constexpr std::size_t kMaxStringDescriptor = 255;
// More tokens than anybody plugs at once; seats without a token cost nothing.
constexpr std::size_t kSeats = 4;

// Device-gone codes and refusals are told apart; any other errno, EIO or EBUSY for instance, also
// reads as NoDevice.
IoStatus ioStatusOfErrno(int e) {
    switch (e) {
        case ENODEV:
        case ENXIO:
        case ENOENT:
        case ESHUTDOWN:
            return IoStatus::NoDevice;
        case EPIPE:  // stalled: the device refused the request
        case EINVAL:
        case EOVERFLOW:
            return IoStatus::BadRequest;
        default:
            return IoStatus::NoDevice;
    }
}

// A file descriptor closed with its owner.
class Fd {
public:
    // Move-only, since the declared move constructor deletes the copies; -1 is the empty state.
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // The self check keeps a self-move from closing the descriptor it is about to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

// The tokens udev lists, kept current from a udev monitor: a rescan only after an event.
class UdevWatch {
public:
    // If udev_new fails, udev_ stays null and current never scans, so the token list stays empty.
    UdevWatch() : udev_(udev_new()), ids_(BuiltInTokenIds()) {
        if (udev_ != nullptr) {
            // If the monitor cannot be made or enabled, monitor_ stays null and every current call
            // rescans sysfs.
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        }
        if (monitor_ != nullptr) {
            // An event in any of these subsystems, on any device, marks the list stale.
            for (const char* subsystem : {"usb", "scsi", "scsi_generic", "block", "hidraw"}) {
                udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
            }
            if (udev_monitor_enable_receiving(monitor_) < 0) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            } else {
                // Non-blocking, so the receive loop in current drains pending events and stops
                // instead of waiting for the next one.
                const int fd = udev_monitor_get_fd(monitor_);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
    }
    ~UdevWatch() {
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
    }
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;

    // The tokens as they are now, and a number that changes whenever the list was read again.
    std::pair<const std::vector<TokenNodes>&, std::uint64_t> current() {
        // The first call always scans.
        bool changed = !scanned_;
        if (monitor_ == nullptr) {
            changed = true;  // no events to go by: every question reads sysfs again
        } else {
            // Any number of queued events costs a single rescan.
            while (udev_device* d = udev_monitor_receive_device(monitor_)) {
                udev_device_unref(d);
                changed = true;
            }
        }
        // Each scan bumps the epoch; the first makes it 1, so a seat whose seenEpoch_ is 0 always
        // sees a change. The returned reference stays valid only while the mutex is held and until
        // the next scan.
        if (changed && udev_ != nullptr) {
            tokens_ = ScanTokens(udev_, ids_);
            scanned_ = true;
            ++epoch_;
        }
        return {tokens_, epoch_};
    }

    // Guards the watch, every seat's state and the shared claim vector; seats lock it themselves.
    std::mutex mutex;

private:
    struct udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    TokenIds ids_;
    std::vector<TokenNodes> tokens_;
    bool scanned_ = false;
    std::uint64_t epoch_ = 0;
};

namespace {

// One token seat of the machine. A seat takes the first token nobody else holds and keeps it,
// by serial number, across re-enumerations; each enumeration is a new generation.
class LinuxTokenLink final : public sim::ITokenLink {
public:
    // volumes_ reaches the unit block nodes through blocksOf, which takes the watch mutex on its
    // own.
    LinuxTokenLink(std::shared_ptr<UdevWatch> watch, std::shared_ptr<std::vector<std::string>> claimed,
                   std::size_t seat)
        : watch_(std::move(watch)),
          claimed_(std::move(claimed)),
          seat_(seat),
          volumes_([this](std::uint8_t unit) { return blocksOf(unit); }) {}

    // Each call locks and refreshes separately, so attached and generation may describe different
    // moments.
    bool attached() override { return presence().attached; }
    std::uint32_t generation() override { return presence().generation; }

    Presence presence() override {
        std::lock_guard lock(watch_->mutex);
        return refresh();
    }

    sim::TokenSnapshot snapshot() override {
        std::lock_guard lock(watch_->mutex);
        const Presence now = refresh();
        sim::TokenSnapshot s;
        s.attached = now.attached;
        s.generation = now.generation;
        if (!now.attached) {
            return s;
        }
        const TokenNodes& t = nodes_;
        s.deviceDescriptor = t.deviceDescriptor;
        s.configurationDescriptor = t.configurationDescriptor;
        s.serial = t.serial;
        s.vendorText = t.vendorText;
        s.productText = t.productText;
        // A token without a hidraw node is reported on its Ccid interface.
        s.currentInterface =
            t.hidrawNode.empty() ? vivev::sim::UsbInterface::Ccid : vivev::sim::UsbInterface::Hid;
        for (const auto& u : t.units) {
            vivev::sim::LogicalUnit lu;
            lu.number = u.lun;
            lu.kind = u.kind;
            lu.sectors = u.sectors;
            lu.blockSize = u.blockSize;
            s.units.push_back(lu);
        }
        // If the report descriptor does not parse, both report lengths keep their defaults.
        if (auto lengths = ReportLengthsOf(t.reportDescriptor)) {
            s.inputReportLength = lengths->input;
            s.outputReportLength = lengths->output;
        }
        return s;
    }

    ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override {
        // Only the path is read under the lock; the usbfs node is opened anew for each call and
        // closed by Fd.
        const std::string usbfs = currentNodes([](const TokenNodes& t) { return t.usbfsNode; });
        if (usbfs.empty()) {
            return {IoStatus::NoDevice, {}};
        }
        Fd fd(::open(usbfs.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0) {
            return {ioStatusOfErrno(errno), {}};
        }
        std::vector<std::uint8_t> buffer(kMaxStringDescriptor);
        usbdevfs_ctrltransfer control{};
        control.bRequestType = kDirectionIn;
        control.bRequest = kRequestGetDescriptor;
        // Example: string index 3 gives wValue 0x0303; wIndex carries the language id.
        control.wValue = static_cast<std::uint16_t>((kTypeString << 8) | index);
        control.wIndex = language;
        control.wLength = static_cast<std::uint16_t>(buffer.size());
        control.timeout = kControlTimeoutMs;
        control.data = buffer.data();
        const int n = ::ioctl(fd.get(), USBDEVFS_CONTROL, &control);
        if (n < 0) {
            return {ioStatusOfErrno(errno), {}};
        }
        // The ioctl returns the bytes received, so the buffer is trimmed to them.
        buffer.resize(static_cast<std::size_t>(n));
        return {IoStatus::Ok, std::move(buffer)};
    }

    ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                    std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength) override {
        ScsiResult r;
        // unitFd sets errno: ENODEV when detached, ENXIO for an unknown LUN. Access refusals from
        // open become NoInterface.
        const int fd = unitFd(unit);
        if (fd < 0) {
            r.io = errno == EACCES || errno == EPERM ? IoStatus::NoInterface : ioStatusOfErrno(errno);
            return r;
        }
        // A CDB must be 1 to 16 bytes long, and a command may move data in one direction only.
        if (cdb.empty() || cdb.size() > 16 || (!dataOut.empty() && dataInLength != 0)) {
            r.io = IoStatus::BadRequest;
            return r;
        }
        // Copies, because sg_io_hdr takes non-const pointers.
        std::vector<std::uint8_t> command(cdb.begin(), cdb.end());
        std::vector<std::uint8_t> out(dataOut.begin(), dataOut.end());
        // Sized before the ioctl so the device can write straight into it.
        r.data.resize(dataInLength);
        std::uint8_t sense[kMaxSense] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmdp = command.data();
        h.cmd_len = static_cast<unsigned char>(command.size());
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.timeout = kScsiTimeoutMs;
        if (!out.empty()) {
            h.dxfer_direction = SG_DXFER_TO_DEV;
            h.dxferp = out.data();
            h.dxfer_len = static_cast<unsigned>(out.size());
        } else if (dataInLength != 0) {
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.dxferp = r.data.data();
            h.dxfer_len = dataInLength;
        } else {
            h.dxfer_direction = SG_DXFER_NONE;
        }
        if (::ioctl(fd, SG_IO, &h) < 0) {
            // The ioctl itself failed: nothing reached the device, so there is no SCSI status.
            r.io = ioStatusOfErrno(errno);
            r.data.clear();
            return r;
        }
        if (h.host_status != 0) {
            // The adapter lost the device or the transfer (DID_NO_CONNECT, DID_TIME_OUT...): no status.
            r.io = IoStatus::NoDevice;
            r.data.clear();
            return r;
        }
        r.status = h.status;
        // resid counts bytes not transferred, clamped to 0..dataInLength. Example: 36 requested
        // with resid 8 keeps 28 bytes. Writes and data-less commands keep no data.
        const std::size_t resid = h.dxfer_direction == SG_DXFER_FROM_DEV
                                      ? std::min<std::size_t>(std::max(h.resid, 0), dataInLength)
                                      : 0;
        r.data.resize(dataInLength - resid);
        // sb_len_wr is what the device wrote, never more than the 32-byte buffer.
        r.sense.assign(sense, sense + std::min<std::size_t>(h.sb_len_wr, sizeof sense));
        return r;
    }

    IoStatus hidWrite(std::span<const std::uint8_t> report) override {
        // The lock is held only while finding or opening the node; the write itself runs unlocked.
        const int fd = hidFd();
        if (fd < 0) {
            return ioStatusOfErrno(errno);
        }
        // hidraw takes the report id as the first byte, as the report is framed here.
        const ssize_t n = ::write(fd, report.data(), report.size());
        if (n < 0) {
            return ioStatusOfErrno(errno);
        }
        // A short write counts as a refused request.
        return static_cast<std::size_t>(n) == report.size() ? IoStatus::Ok : IoStatus::BadRequest;
    }

    ByteResult hidRead() override {
        const int fd = hidFd();
        if (fd < 0) {
            return {ioStatusOfErrno(errno), {}};
        }
        // The input length already counts the id byte; below 2 there is no data byte to read,
        // including when no input report is declared.
        std::uint16_t length = 0;
        {
            std::lock_guard lock(watch_->mutex);
            if (auto lengths = ReportLengthsOf(nodes_.reportDescriptor)) {
                length = lengths->input;
            }
        }
        if (length < 2) {
            return {IoStatus::BadRequest, {}};
        }
        // Unnumbered reports come without their id byte; the caller's report starts with it.
        std::vector<std::uint8_t> report(length, 0);
        // The node is non-blocking, so EAGAIN is answered by sleeping 1 ms and retrying until the
        // deadline.
        const auto deadline = std::chrono::steady_clock::now() + kHidReadTimeout;
        for (;;) {
            // Byte 0 stays zero and the read fills the rest. Example: length 65 reads at most 64
            // bytes and returns 1 + n.
            const ssize_t n = ::read(fd, report.data() + 1, report.size() - 1);
            if (n >= 0) {
                report.resize(1 + static_cast<std::size_t>(n));
                return {IoStatus::Ok, std::move(report)};
            }
            if (errno != EAGAIN && errno != EINTR) {
                return {ioStatusOfErrno(errno), {}};
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return {IoStatus::NothingPending, {}};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    sim::ITokenVolumes* volumes() override { return &volumes_; }

    // This seat's nodes, for the permission check.
    std::optional<TokenNodes> nodes() {
        std::lock_guard lock(watch_->mutex);
        if (!refresh().attached) {
            return std::nullopt;
        }
        return nodes_;
    }

private:
    // Must hold watch_->mutex.
    Presence refresh() {
        // When the epoch is unchanged, nothing was rescanned and the last answer stands.
        auto [tokens, epoch] = watch_->current();
        if (epoch == seenEpoch_) {
            return {attached_, generation_};
        }
        seenEpoch_ = epoch;
        // The seat's claim is never cleared, so after a token leaves, the seat waits for that same
        // key.
        std::string& mine = (*claimed_)[seat_];
        const TokenNodes* found = nullptr;
        for (const auto& t : tokens) {
            const std::string key = t.serial.empty() ? t.sysPath : t.serial;
            // Tokens come sorted by sysfs path. Unclaimed seats take the first token no seat
            // holds, so which seat gets which token depends on which seat refreshes first.
            if (!mine.empty() ? key == mine
                              : std::find(claimed_->begin(), claimed_->end(), key) == claimed_->end()) {
                found = &t;
                mine = key;
                break;
            }
        }
        // An incomplete token is claimed but reported as detached.
        const bool now = found != nullptr && found->complete;
        // The token came back or was re-enumerated (new sysfs path or device number), so the
        // cached descriptors point at a stale device: a new generation starts and they are closed.
        if (now &&
            (!attached_ || found->sysPath != nodes_.sysPath || found->deviceNumber != nodes_.deviceNumber)) {
            ++generation_;
            closeAll();
        }
        // Detaching closes the cached nodes but leaves the generation for the next attach to bump.
        if (!now && attached_) {
            closeAll();
        }
        attached_ = now;
        if (now) {
            // While detached, nodes_ keeps the last token seen.
            nodes_ = *found;
        }
        return {attached_, generation_};
    }

    template <class F>
    std::string currentNodes(F pick) {
        std::lock_guard lock(watch_->mutex);
        return refresh().attached ? pick(nodes_) : std::string{};
    }

    // Unknown LUN gives empty nodes; if LUNs repeat, the last match wins.
    UnitBlocks blocksOf(std::uint8_t unit) {
        std::lock_guard lock(watch_->mutex);
        UnitBlocks b;
        if (!refresh().attached) {
            return b;
        }
        for (const auto& u : nodes_.units) {
            if (u.lun == unit) {
                b.node = u.blockNode;
                b.sysPath = u.blockSysPath;
            }
        }
        return b;
    }

    int unitFd(std::uint8_t unit) {
        std::lock_guard lock(watch_->mutex);
        if (!refresh().attached) {
            errno = ENODEV;
            return -1;
        }
        auto it = std::find_if(nodes_.units.begin(), nodes_.units.end(),
                               [unit](const UnitNodes& u) { return u.lun == unit; });
        if (it == nodes_.units.end()) {
            errno = ENXIO;
            return -1;
        }
        // The generic node takes any command; the block node is the road where sg is absent.
        const std::string& node = it->genericNode.empty() ? it->blockNode : it->genericNode;
        // The descriptor stays owned by open_ and is closed on the next generation or detach;
        // callers must not close it.
        return openCached(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    int hidFd() {
        std::lock_guard lock(watch_->mutex);
        if (!refresh().attached || nodes_.hidrawNode.empty()) {
            errno = ENODEV;
            return -1;
        }
        return openCached(nodes_.hidrawNode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    // Must hold watch_->mutex. Nodes stay open for the generation they belong to.
    int openCached(const std::string& node, int flags) {
        // Cached by path. A failed open is not cached, so the next call retries, and errno from
        // open reaches the caller.
        if (auto it = open_.find(node); it != open_.end()) {
            return it->second.get();
        }
        Fd fd(::open(node.c_str(), flags));
        if (fd.get() < 0) {
            return -1;
        }
        const int raw = fd.get();
        open_.emplace(node, std::move(fd));
        return raw;
    }

    void closeAll() { open_.clear(); }

    std::shared_ptr<UdevWatch> watch_;
    std::shared_ptr<std::vector<std::string>> claimed_;
    std::size_t seat_;
    UDisksVolumes volumes_;
    std::uint64_t seenEpoch_ = 0;
    bool attached_ = false;
    std::uint32_t generation_ = 0;
    TokenNodes nodes_;
    std::map<std::string, Fd> open_;
};

// access checks the real user and group ids.
bool canOpen(const std::string& node) {
    return !node.empty() && ::access(node.c_str(), R_OK | W_OK) == 0;
}

}  // namespace

struct LinuxMachine::Impl {
    std::unique_ptr<sim::SimHost> view;
    std::vector<std::shared_ptr<LinuxTokenLink>> links;
};

LinuxMachine::LinuxMachine(sim::MachineConfig config) : impl_(std::make_unique<Impl>()) {
    // Overrides whatever the caller set for these fields on the real machine.
    config.keyboard = false;
    config.system.realTime = true;
    // Not one of the versions the algorithms count as privileged whatever the user: here the
    // administrator check decides (pass-through to the units, else the HID road).
    config.system.osVersion = OsVersion{10, 0, 19045};
    // Leaving the last byte zero terminates the name even if gethostname truncates it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        config.system.computerName = name;
    }
    auto watch = std::make_shared<UdevWatch>();
    // At least kSeats seats, more when more tokens are plugged at start: six tokens give six
    // seats. Tokens beyond the seat count go unclaimed.
    std::size_t seats = kSeats;
    {
        std::lock_guard lock(watch->mutex);
        seats = std::max(seats, watch->current().first.size());
    }
    // One empty claim per seat.
    auto claimed = std::make_shared<std::vector<std::string>>(seats);
    for (std::size_t k = 0; k < seats; ++k) {
        impl_->links.push_back(std::make_shared<LinuxTokenLink>(watch, claimed, k));
    }
    // Pass-through to the units is what being an administrator means to the algorithms.
    std::vector<std::shared_ptr<LinuxTokenLink>> links = impl_->links;
    // False as soon as any unit node of any attached token cannot be opened. True when at least
    // one unit was checked and all opened. With no units at all, true only for effective uid 0.
    config.system.administratorProbe = [links] {
        bool any = false;
        for (const auto& link : links) {
            if (auto t = link->nodes()) {
                for (const auto& u : t->units) {
                    any = true;
                    if (!canOpen(u.genericNode.empty() ? u.blockNode : u.genericNode)) {
                        return false;
                    }
                }
            }
        }
        return any || ::geteuid() == 0;
    };
    impl_->view = std::make_unique<sim::SimHost>(std::move(config));
    for (const auto& link : impl_->links) {
        impl_->view->addToken(link);
    }
}

LinuxMachine::~LinuxMachine() = default;

sim::SimHost& LinuxMachine::view() {
    return *impl_->view;
}

// Lists every non-empty node of each attached token that cannot be opened, labelled by kind; both
// the generic and block node of a unit are checked.
std::vector<NodeProblem> LinuxMachine::permissionProblems() {
    std::vector<NodeProblem> problems;
    auto check = [&problems](const std::string& node, const char* what) {
        if (!node.empty() && !canOpen(node)) {
            problems.push_back({node, what});
        }
    };
    for (const auto& link : impl_->links) {
        if (auto t = link->nodes()) {
            check(t->hidrawNode, "HID");
            check(t->usbfsNode, "USB");
            for (const auto& u : t->units) {
                check(u.genericNode, "SCSI generic");
                check(u.blockNode, "block");
            }
        }
    }
    return problems;
}

}  // namespace vivev::platform::linux_host
