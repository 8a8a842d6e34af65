/*
 * Presents virtual tokens to this process and its children as USB devices in a umockdev testbed.
 * Each token gets a usb_device carrying its descriptors, a SCSI device with a block node and an sg
 * node for every unit, and, while in HID mode, a hid device with a hidraw node. One
 * UMockdevIoctlBase handler serves every attached node on a private GLib loop thread. handle maps
 * the node to a token, role and lun through targets, forwards SG_IO, hidraw reads and writes, and
 * string-descriptor control transfers to the VirtualToken, and writes the results into the
 * client's memory. After each request, sync compares the token with its last enumeration and
 * removes or re-adds its devices. Public calls that attach handlers run their work on the loop
 * thread through onLoop; the others only take the mutex.
 */
#include "tests/integration/linux_device/token_testbed.h"

#include <linux/usbdevice_fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vivev::test {

namespace {

using vivev::sim::IoStatus;
using vivev::sim::UnitKind;

// Every USB device hangs under this root hub's sysfs path at 1-<port>.
constexpr const char* kHub = "/devices/pci0000:00/0000:00:14.0/usb1";

// Each byte becomes two lowercase hex digits, so {0x12, 0x01} gives "1201", the form the H: record
// lines carry.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (auto c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Zero-padded to four lowercase digits, so 0x00ab gives "00ab".
std::string hex4(std::uint16_t v) {
    char b[5];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// A vendor HID report descriptor declaring unnumbered reports of the given lengths (id included).
std::vector<std::uint8_t> reportDescriptor(std::uint16_t input, std::uint16_t output) {
    // The lengths include the id byte, which unnumbered reports do not carry, so one is subtracted
    // from each and the result is split into low and high bytes. An input length of 65 gives 64,
    // stored as 0x40, 0x00. A length of 0 wraps to 0xFFFF.
    auto in = static_cast<std::uint16_t>(input - 1), out = static_cast<std::uint16_t>(output - 1);
    return {0x06,
            0x00,
            0xFF,  // usage page (vendor)
            0x09,
            0x01,  // usage
            0xA1,
            0x01,  // collection (application)
            0x15,
            0x00,
            0x26,
            0xFF,
            0x00,
            0x75,
            0x08,  // logical 0..255, 8 bits
            0x96,
            static_cast<std::uint8_t>(in),
            static_cast<std::uint8_t>(in >> 8),
            0x09,
            0x01,
            0x81,
            0x02,
            0x96,
            static_cast<std::uint8_t>(out),
            static_cast<std::uint8_t>(out >> 8),
            0x09,
            0x01,
            0x91,
            0x02,
            0xC0};
}

// Scsi nodes take the SG_IO ioctl, Hid nodes take read and write, and Usbfs nodes take the
// USBDEVFS_CONTROL ioctl.
enum class Role { Scsi, Hid, Usbfs };

// token indexes Impl::tokens. lun matters only for the Scsi role.
struct NodeTarget {
    std::size_t token = 0;
    Role role = Role::Scsi;
    std::uint8_t lun = 0;
};

}  // namespace

// Shared by the loop thread, which serves requests, and by the test's threads, which plug, unplug
// and query. Every access holds mutex.
struct TokenTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread loopThread;
    UMockdevIoctlBase* handler = nullptr;
    std::recursive_mutex mutex;

    // attached and generation record the token as it was at its last enumeration, and sync
    // compares them with the token's current state. The node maps are cleared and refilled on each
    // enumeration.
    struct Plugged {
        vivev::sim::VirtualToken* token = nullptr;
        int port = 0;
        bool attached = false;
        std::uint32_t generation = 0;
        std::vector<std::string> devices;  // sysfs paths, parents first
        std::vector<std::string> nodes;    // /dev nodes with a handler
        std::map<std::uint8_t, std::string> blockNodes;
        std::map<std::uint8_t, std::string> genericNodes;
    };
    std::vector<Plugged> tokens;
    // Maps a /dev node path to its target. A node missing here answers ENODEV even though its
    // handler stays attached.
    std::map<std::string, NodeTarget> targets;
    int nextPort = 1;
    // These counters only ever grow, so a re-enumerated token keeps its port but gets new device,
    // host, disk, sg and hidraw numbers. Disk and CD-ROM names share nextDisk, so a first token
    // whose units are flash then CD-ROM gets sdb and sr2.
    int nextDevnum = 2;
    int nextHost = 6;
    int nextDisk = 1;  // sda is the system disk
    int nextSg = 1;
    int nextHidraw = 0;
    int nextHid = 1;

    // The record is umockdev's text format of P:, N:, E:, A: and H: lines. A rejected record
    // throws with the record attached.
    void add(const std::string& record) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
            std::string what = error != nullptr ? error->message : "?";
            g_clear_error(&error);
            throw std::runtime_error("umockdev: " + what + "\n" + record);
        }
    }

    // The node is mapped in targets only after the handler attached, so a failed attach leaves no
    // target behind.
    void attach(const std::string& node, NodeTarget target) {
        // Runs on the loop thread (see onLoop), whose default context serves the handler.
        GError* error = nullptr;
        const bool ok = umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error);
        if (!ok) {
            std::string what = error != nullptr ? error->message : "?";
            g_clear_error(&error);
            throw std::runtime_error("umockdev attach " + node + ": " + what);
        }
        targets[node] = target;
    }

    // Adds the device tree of token `k` as it enumerates now.
    struct UsbDevice {
        std::string path;   // sysfs
        std::string usbfs;  // /dev/bus/usb/001/DDD
    };
    // A USB device on root-hub port `port`, with a fresh device number and `attributes` (record lines).
    UsbDevice addUsbDevice(int port, const std::string& attributes) {
        const int devnum = nextDevnum++;
        char usbfs[32];
        std::snprintf(usbfs, sizeof usbfs, "bus/usb/001/%03d", devnum);
        UsbDevice d{std::string(kHub) + "/1-" + std::to_string(port), "/dev/" + std::string(usbfs)};
        add("P: " + d.path + "\nN: " + usbfs + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" +
            d.usbfs + "\nA: busnum=1\nA: devnum=" + std::to_string(devnum) + "\n" + attributes);
        return d;
    }

    // The usb device's descriptors attribute is the device descriptor followed by the
    // configuration descriptor. Each unit gives a scsi_device whose type is 5 for a CD-ROM and 0
    // otherwise, plus a block node and an sg node that both route to that unit's lun.
    void enumerate(std::size_t k, bool announce) {
        Plugged& p = tokens[k];
        vivev::sim::VirtualToken& t = *p.token;
        auto descriptors = t.deviceDescriptor().bytes;
        const auto config = t.configurationDescriptor().bytes;
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        p.devices.clear();
        p.nodes.clear();
        p.blockNodes.clear();
        p.genericNodes.clear();
        const UsbDevice device = addUsbDevice(
            p.port, "A: idVendor=" + hex4(t.vendorId()) + "\nA: idProduct=" + hex4(t.productId()) +
                        "\nA: serial=" + t.serial() + "\nH: descriptors=" + hex(descriptors) + "\n");
        const std::string& usb = device.path;
        p.devices.push_back(usb);
        p.nodes.push_back(device.usbfs);

        // Only devices the code under test looks at are added (their parent folders come with
        // them): umockdev announces every added device to listeners whose queues hold about ten.
        const int host = nextHost++;
        // For port 1 and host 6 this is .../1-1/1-1:1.0/host6/target6:0:0, and unit 0 is then
        // 6:0:0:0 under it.
        const std::string target = usb + "/1-" + std::to_string(p.port) + ":1.0/host" + std::to_string(host) +
                                   "/target" + std::to_string(host) + ":0:0";
        for (const auto& u : t.units()) {
            const std::string hctl = std::to_string(host) + ":0:0:" + std::to_string(u.number);
            const std::string unit = target + "/" + hctl;
            const bool cd = u.kind == UnitKind::CdRom;
            add("P: " + unit + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=" + (cd ? "5" : "0") +
                "\nA: vendor=" + t.model().manufacturer + "\nA: model=" + t.model().product + "\n");
            p.devices.push_back(unit);
            const std::string blockName = cd ? "sr" + std::to_string(nextDisk++)
                                             : std::string("sd") + static_cast<char>('a' + nextDisk++);
            const std::string block = unit + "/block/" + blockName;
            add("P: " + block + "\nN: " + blockName +
                "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + blockName +
                "\nA: size=" + std::to_string(u.sectors) + "\n");
            const std::string sgName = "sg" + std::to_string(nextSg++);
            const std::string sg = unit + "/scsi_generic/" + sgName;
            add("P: " + sg + "\nN: " + sgName + "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/" + sgName +
                "\n");
            p.devices.push_back(block);
            p.devices.push_back(sg);
            p.blockNodes[u.number] = "/dev/" + blockName;
            p.genericNodes[u.number] = "/dev/" + sgName;
            // Both nodes are attached with the Scsi role, so SG_IO sent on the block node reaches
            // the token just as on the sg node.
            attach("/dev/" + sgName, {k, Role::Scsi, u.number});
            attach("/dev/" + blockName, {k, Role::Scsi, u.number});
        }
        if (t.currentInterface() == vivev::sim::UsbInterface::Hid) {
            const std::string itf = usb + "/1-" + std::to_string(p.port) + ":1.1";
            char hidName[32];
            // The name is built from the vendor and product ids in uppercase hex and a running
            // counter.
            std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", t.vendorId(), t.productId(),
                          nextHid++);
            const std::string hid = itf + "/" + hidName;
            // The descriptor declares the token's current input report length and the fixed output
            // report length.
            add("P: " + hid + "\nE: SUBSYSTEM=hid\nH: report_descriptor=" +
                hex(reportDescriptor(
                    t.inputReportLength(),
                    static_cast<std::uint16_t>(vivev::sim::VirtualToken::kOutputReportLength))) +
                "\n");
            const std::string rawName = "hidraw" + std::to_string(nextHidraw++);
            const std::string raw = hid + "/hidraw/" + rawName;
            add("P: " + raw + "\nN: " + rawName + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + rawName + "\n");
            p.devices.push_back(hid);
            p.devices.push_back(raw);
            attach("/dev/" + rawName, {k, Role::Hid, 0});
        }
        // The usbfs node is attached last. Recording attached and generation now makes the next
        // sync see no change.
        attach(device.usbfs, {k, Role::Usbfs, 0});
        p.attached = true;
        p.generation = t.generation();
        (void)announce;  // adding a device announces it
    }

    // targets is copied before the loop because entries are erased while it runs. With announce, a
    // single remove event goes out for the usb device, the first path. Devices are then removed
    // children first, in the reverse of the order they were pushed. blockNodes keep the old names
    // until the next enumeration.
    void remove(std::size_t k, bool announce = true) {
        Plugged& p = tokens[k];
        // The handlers stay attached (detaching waits for clients that still hold the node
        // open); a node that is gone answers ENODEV, as the kernel's does.
        for (const auto& [node, target] : std::map<std::string, NodeTarget>(targets)) {
            if (target.token == k) {
                targets.erase(node);
            }
        }
        if (announce && !p.devices.empty()) {
            umockdev_testbed_uevent(testbed, ("/sys" + p.devices.front()).c_str(), "remove");
        }
        for (auto it = p.devices.rbegin(); it != p.devices.rend(); ++it) {
            umockdev_testbed_remove_device(testbed, ("/sys" + *it).c_str());
        }
        p.devices.clear();
        p.attached = false;
    }

    // Follows the token: gone, or back in a new enumeration.
    void sync(std::size_t k) {
        Plugged& p = tokens[k];
        const bool attached = p.token->attached();
        if (attached == p.attached && (!attached || p.token->generation() == p.generation)) {
            return;
        }
        // Setting VIVEV_TESTBED_TRACE prints each change that sync acts on to standard error.
        if (std::getenv("VIVEV_TESTBED_TRACE") != nullptr) {
            std::fprintf(stderr, "testbed: token %zu %s generation %u\n", k, attached ? "attached" : "gone",
                         p.token->generation());
        }
        // A re-enumeration is told by the new devices' events alone (the queue is short).
        if (p.attached) {
            remove(k, !attached);
        }
        if (attached) {
            enumerate(k, true);
        }
    }

    gboolean handle(UMockdevIoctlClient* client, bool isRead, bool isWrite);

    // Runs `work` on the loop thread, where handlers attached by it are served, and waits for it.
    void onLoop(std::function<void()> work) {
        if (g_main_context_is_owner(context)) {
            std::lock_guard lock(mutex);
            work();
            return;
        }
        struct Call {
            std::function<void()> work;
            Impl* self;
            std::promise<void> done;
        } call{std::move(work), this, {}};
        auto future = call.done.get_future();
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                try {
                    std::lock_guard lock(c->self->mutex);
                    c->work();
                    c->done.set_value();
                } catch (...) {
                    c->done.set_exception(std::current_exception());
                }
                return G_SOURCE_REMOVE;
            },
            &call);
        future.get();
    }
};

namespace {

// All three signals go to handle, which is told whether the request was an ioctl, a read or a
// write.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<TokenTestbed::Impl*>(self)->handle(client, false, false);
}
gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<TokenTestbed::Impl*>(self)->handle(client, true, false);
}
gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<TokenTestbed::Impl*>(self)->handle(client, false, true);
}

// Resolves a pointer member of a client structure; nullptr on failure.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* r = umockdev_ioctl_data_resolve(data, offset, length, &error);
    g_clear_error(&error);
    return r;
}

// The value is sent as its raw bytes in host order at `offset` in the client's structure.
template <class T>
void put(UMockdevIoctlData* data, std::size_t offset, T value) {
    umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8*>(&value), sizeof value);
}

// A zero length returns before any update is sent to the client.
void putBytes(UMockdevIoctlData* data, const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) {
        return;
    }
    umockdev_ioctl_data_update(data, 0, const_cast<guint8*>(bytes), static_cast<gint>(n));
}

// NoDevice and NoInterface give ENODEV, as a pulled device would, and NothingPending gives EAGAIN,
// as an empty non-blocking read would. Every other status gives EPIPE.
int errnoOf(IoStatus s) {
    switch (s) {
        case IoStatus::NoDevice:
        case IoStatus::NoInterface:
            return ENODEV;
        case IoStatus::NothingPending:
            return EAGAIN;
        default:
            return EPIPE;
    }
}

}  // namespace

// The checks go in order: HID write, HID read, any other read or write (EINVAL), SG_IO on a Scsi
// node, a control transfer on a Usbfs node, then ENOTTY for anything else. Each path completes the
// client and returns TRUE to claim the request. sync runs after every path except the unknown-node
// one.
gboolean TokenTestbed::Impl::handle(UMockdevIoctlClient* client, bool isRead, bool isWrite) {
    std::lock_guard lock(mutex);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    auto found = targets.find(node);
    if (found == targets.end()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    const NodeTarget target = found->second;
    vivev::sim::VirtualToken& token = *tokens[target.token].token;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // The whole buffer goes to the token, and on success the full length is reported as written.
    if (target.role == Role::Hid && isWrite) {
        const IoStatus s = token.hidWrite({arg->data, static_cast<std::size_t>(arg->data_len)});
        umockdev_ioctl_client_complete(client, s == IoStatus::Ok ? arg->data_len : -1,
                                       s == IoStatus::Ok ? 0 : errnoOf(s));
    } else if (target.role == Role::Hid && isRead) {
        auto r = token.hidRead();
        // An Ok read that brings no bytes counts as nothing pending and ends with EAGAIN.
        if (r.status != IoStatus::Ok || r.bytes.empty()) {
            umockdev_ioctl_client_complete(
                client, -1, errnoOf(r.status == IoStatus::Ok ? IoStatus::NothingPending : r.status));
        } else {
            // hidraw gives unnumbered reports without their id byte.
            const std::size_t n =
                std::min<std::size_t>(r.bytes.size() - 1, static_cast<std::size_t>(arg->data_len));
            putBytes(arg, r.bytes.data() + 1, n);
            umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
        }
    } else if (isRead || isWrite) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    } else if (target.role == Role::Scsi && umockdev_ioctl_client_get_request(client) == SG_IO) {
        UMockdevIoctlData* hdr = resolve(arg, 0, sizeof(sg_io_hdr_t));
        sg_io_hdr_t h{};
        std::memcpy(&h, hdr->data, sizeof h);
        // Each resolve is a round trip to the client: fetch only what is needed, when needed.
        UMockdevIoctlData* cmd = resolve(hdr, offsetof(sg_io_hdr_t, cmdp), h.cmd_len);
        // The outgoing data is fetched only for SG_DXFER_TO_DEV with a nonzero length. Other
        // directions pass an empty span.
        UMockdevIoctlData* buf = h.dxfer_direction == SG_DXFER_TO_DEV && h.dxfer_len != 0
                                     ? resolve(hdr, offsetof(sg_io_hdr_t, dxferp), h.dxfer_len)
                                     : nullptr;
        std::span<const std::uint8_t> out;
        std::uint32_t inLength = 0;
        // Only SG_DXFER_FROM_DEV asks the token for data. Any other direction passes neither data
        // out nor a read length.
        if (buf != nullptr) {
            out = {buf->data, h.dxfer_len};
        } else if (h.dxfer_direction == SG_DXFER_FROM_DEV) {
            inLength = h.dxfer_len;
        }
        auto r = token.scsi(target.lun, {cmd->data, h.cmd_len}, out, inLength);
        // Any transport failure from the token ends the ioctl with ENODEV, whatever the IoStatus.
        if (r.io != IoStatus::Ok) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else {
            if (inLength != 0 && !r.data.empty()) {
                // The read buffer is resolved only now, and only when the token returned data.
                // Data beyond dxfer_len is cut off.
                buf = resolve(hdr, offsetof(sg_io_hdr_t, dxferp), h.dxfer_len);
                putBytes(buf, r.data.data(), std::min<std::size_t>(r.data.size(), h.dxfer_len));
            }
            // Sense data is cut to mx_sb_len. Since that field is an unsigned char, the length
            // always fits sb_len_wr.
            const auto senseLength =
                static_cast<unsigned char>(std::min<std::size_t>(r.sense.size(), h.mx_sb_len));
            if (senseLength != 0) {
                putBytes(resolve(hdr, offsetof(sg_io_hdr_t, sbp), h.mx_sb_len), r.sense.data(), senseLength);
            }
            put<unsigned char>(hdr, offsetof(sg_io_hdr_t, status), r.status);
            // masked_status is the status shifted right by one, so CHECK CONDITION 0x02 gives
            // 0x01.
            put<unsigned char>(hdr, offsetof(sg_io_hdr_t, masked_status),
                               static_cast<unsigned char>(r.status >> 1));
            put<unsigned char>(hdr, offsetof(sg_io_hdr_t, sb_len_wr), senseLength);
            // For a read of 4096 bytes that returned 512, resid is 3584. Every other direction
            // reports 0.
            put<int>(
                hdr, offsetof(sg_io_hdr_t, resid),
                h.dxfer_direction == SG_DXFER_FROM_DEV ? static_cast<int>(h.dxfer_len - r.data.size()) : 0);
            put<unsigned short>(hdr, offsetof(sg_io_hdr_t, host_status), 0);
            put<unsigned short>(hdr, offsetof(sg_io_hdr_t, driver_status), 0);
            // The ioctl itself succeeds. Command errors reach the caller through the status and
            // sense fields.
            umockdev_ioctl_client_complete(client, 0, 0);
        }
    } else if (target.role == Role::Usbfs && umockdev_ioctl_client_get_request(client) == USBDEVFS_CONTROL) {
        UMockdevIoctlData* ctl = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
        usbdevfs_ctrltransfer c{};
        std::memcpy(&c, ctl->data, sizeof c);
        UMockdevIoctlData* data =
            c.wLength != 0 ? resolve(ctl, offsetof(usbdevfs_ctrltransfer, data), c.wLength) : nullptr;
        // Only a standard device-to-host GET_DESCRIPTOR for a string descriptor with a data buffer
        // is answered. Anything else stalls with EPIPE.
        if (c.bRequestType != 0x80 || c.bRequest != 6 || (c.wValue >> 8) != 3 || data == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EPIPE);
        } else {
            // The low byte of wValue is the string index, and wIndex is the language id.
            auto r = token.stringDescriptor(static_cast<std::uint8_t>(c.wValue & 0xFF), c.wIndex);
            if (r.status != IoStatus::Ok) {
                umockdev_ioctl_client_complete(client, -1, r.status == IoStatus::NoDevice ? ENODEV : EPIPE);
            } else {
                // The reply is cut to wLength, and the byte count becomes the ioctl's result.
                const std::size_t n = std::min<std::size_t>(r.bytes.size(), c.wLength);
                putBytes(data, r.bytes.data(), n);
                umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
            }
        }
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    // The request may have made the token vanish or re-enumerate.
    sync(target.token);
    return TRUE;
}

// Throws before creating anything unless LD_PRELOAD holds umockdev's preload library. Then it
// creates the testbed, a private context and loop, and one handler wired to the three signals with
// Impl as their data, and starts the loop thread, which makes that context its thread default.
TokenTestbed::TokenTestbed() : impl_(std::make_unique<Impl>()) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
        throw std::runtime_error("not running under umockdev-wrapper");
    }
    impl_->testbed = umockdev_testbed_new();
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(onIoctl), impl_.get());
    g_signal_connect(impl_->handler, "handle-read", G_CALLBACK(onRead), impl_.get());
    g_signal_connect(impl_->handler, "handle-write", G_CALLBACK(onWrite), impl_.get());
    impl_->loopThread = std::thread([loop = impl_->loop, context = impl_->context] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

// Still-attached tokens are removed on the loop thread, with remove events. The loop is then
// stopped and joined before the GLib objects are released, so no handler callback can run on a
// freed Impl.
TokenTestbed::~TokenTestbed() {
    impl_->onLoop([this] {
        for (std::size_t k = 0; k < impl_->tokens.size(); ++k) {
            if (impl_->tokens[k].attached) {
                impl_->remove(k);
            }
        }
    });
    g_main_loop_quit(impl_->loop);
    impl_->loopThread.join();
    g_object_unref(impl_->handler);
    g_object_unref(impl_->testbed);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

// The port is fixed at plug time and kept across re-enumerations. Plugged keeps a raw pointer that
// handle dereferences, so the token must outlive the testbed.
void TokenTestbed::plug(vivev::sim::VirtualToken& token) {
    impl_->onLoop([this, &token] {
        Impl::Plugged p;
        p.token = &token;
        p.port = impl_->nextPort++;
        impl_->tokens.push_back(p);
        impl_->enumerate(impl_->tokens.size() - 1, true);
    });
}

// No handler is attached, so this runs under the lock on the calling thread. The disk still takes
// a port, a device number, a host and a disk letter from the shared counters, which shifts the
// names of tokens plugged after it.
void TokenTestbed::plugUnrelatedDisk() {
    std::lock_guard lock(impl_->mutex);
    const int port = impl_->nextPort++;
    const auto usb = impl_->addUsbDevice(port, "A: idVendor=0781\nA: idProduct=5567\nA: serial=4C530001\n");
    const std::string host = std::to_string(impl_->nextHost++);
    const std::string unit = usb.path + "/1-" + std::to_string(port) + ":1.0/host" + host + "/target" + host +
                             ":0:0/" + host + ":0:0:0";
    impl_->add(
        "P: " + unit +
        "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=0\nA: vendor=SanDisk\nA: model=Cruzer\n");
    const std::string name = std::string("sd") + static_cast<char>('a' + impl_->nextDisk++);
    impl_->add("P: " + unit + "/block/" + name + "\nN: " + name +
               "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + name + "\nA: size=15633408\n");
}

// The hid record carries no report descriptor, and the hidraw node has no handler. It still takes
// a hidraw number, so a token plugged after it gets hidraw1.
void TokenTestbed::plugKeyboard() {
    std::lock_guard lock(impl_->mutex);
    const int port = impl_->nextPort++;
    const auto usb = impl_->addUsbDevice(port, "A: idVendor=046d\nA: idProduct=c31c\n");
    const std::string hid = usb.path + "/1-" + std::to_string(port) + ":1.0/0003:046D:C31C.00FF";
    impl_->add("P: " + hid + "\nE: SUBSYSTEM=hid\n");
    const std::string raw = "hidraw" + std::to_string(impl_->nextHidraw++);
    impl_->add("P: " + hid + "/hidraw/" + raw + "\nN: " + raw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" +
               raw + "\n");
}

// chmod -R a+rwX opens the whole testbed tree to other users, with X adding execute only to
// folders and already executable files. The token's block and sg nodes then get mode 0. The shell
// command's status is not checked.
void TokenTestbed::denyUnitNodesToOthers(std::size_t index) {
    std::lock_guard lock(impl_->mutex);
    gchar* rootDir = umockdev_testbed_get_root_dir(impl_->testbed);
    const std::string root = rootDir;
    g_free(rootDir);
    // The nodes with handlers are links to this process's own pseudo-terminals: chmod follows them.
    std::system(
        ("chmod -R a+rwX '" + root + "' && find '" + root + "/dev' -type l -exec chmod 0666 {} +").c_str());
    for (const auto& [lun, node] : impl_->tokens.at(index).genericNodes) {
        ::chmod((root + node).c_str(), 0);
    }
    for (const auto& [lun, node] : impl_->tokens.at(index).blockNodes) {
        ::chmod((root + node).c_str(), 0);
    }
}

// unplug marks the token gone, and sync then removes its devices with a remove event.
void TokenTestbed::unplug(std::size_t index) {
    impl_->onLoop([this, index] {
        impl_->tokens.at(index).token->unplug();
        impl_->sync(index);
    });
}

// After replug, sync sees either the new generation or the attached flag changed and enumerates
// the token again.
void TokenTestbed::replug(std::size_t index) {
    impl_->onLoop([this, index] {
        impl_->tokens.at(index).token->replug();
        impl_->sync(index);
    });
}

// Reads with READ(10) straight from the token, bypassing the testbed, 128 blocks per command. The
// block count is min(sectors * 512, limit) / blockSize, so an 8 MiB limit on a 512-byte-block unit
// gives 16,384 blocks in 128 reads. Whatever each read returns is appended, and a lun matching no
// unit leaves the file empty.
std::filesystem::path DumpUnit(vivev::sim::VirtualToken& token, std::uint8_t lun,
                               const std::filesystem::path& path, std::uint64_t limit) {
    constexpr std::uint32_t kBlocksPerRead = 128;
    std::ofstream out(path, std::ios::binary);
    for (const auto& u : token.units()) {
        if (u.number != lun) {
            continue;
        }
        const auto blocks = static_cast<std::uint32_t>(std::min(u.sectors * 512, limit) / u.blockSize);
        for (std::uint32_t lba = 0; lba < blocks; lba += kBlocksPerRead) {
            const std::uint32_t n = std::min(blocks - lba, kBlocksPerRead);
            const std::uint8_t cdb[10] = {0x28,
                                          0,
                                          static_cast<std::uint8_t>(lba >> 24),
                                          static_cast<std::uint8_t>(lba >> 16),
                                          static_cast<std::uint8_t>(lba >> 8),
                                          static_cast<std::uint8_t>(lba),
                                          0,
                                          static_cast<std::uint8_t>(n >> 8),
                                          static_cast<std::uint8_t>(n),
                                          0};
            const auto r = token.scsi(lun, cdb, {}, n * u.blockSize);
            out.write(reinterpret_cast<const char*>(r.data.data()),
                      static_cast<std::streamsize>(r.data.size()));
        }
    }
    return path;
}

// Finds the unit's block device among the token's sysfs paths and adds a partition named after the
// disk with "1" appended, so sdb gives sdb1, starting at sector 2048. It is pushed last, so remove
// deletes it first. No handler is attached to it, so its node does not reach the token.
std::string TokenTestbed::addPartition(std::size_t index, std::uint8_t lun) {
    std::lock_guard lock(impl_->mutex);
    auto& p = impl_->tokens.at(index);
    const std::string disk = std::filesystem::path(p.blockNodes.at(lun)).filename();
    const auto block = std::find_if(p.devices.begin(), p.devices.end(),
                                    [&disk](const std::string& d) { return d.ends_with("/block/" + disk); });
    if (block == p.devices.end()) {
        throw std::runtime_error("no block device " + disk);
    }
    const std::string name = disk + "1";
    const std::string path = *block + "/" + name;
    impl_->add("P: " + path + "\nN: " + name +
               "\nE: SUBSYSTEM=block\nE: DEVTYPE=partition\nE: DEVNAME=/dev/" + name +
               "\nA: partition=1\nA: start=2048\n");
    p.devices.push_back(path);
    return "/dev/" + name;
}

// Throws std::out_of_range for an unknown token or lun. After an unplug it still returns the name
// from the last enumeration.
std::string TokenTestbed::blockNode(std::size_t index, std::uint8_t lun) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tokens.at(index).blockNodes.at(lun);
}

}  // namespace vivev::test
