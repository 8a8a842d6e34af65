/*
 * Encodes and decodes the daemon's messages and moves them over a Unix stream socket. Writer
 * appends little-endian integers and length-prefixed byte strings to a buffer, and Reader reads
 * them back in the same order, throwing WireError as soon as a read would pass the end. Each
 * put/get pair fixes the field order of one structure, so both sides of a pair must change
 * together. Every message travels as a frame: a 4-byte little-endian length, then the payload.
 * sendFrame writes it, and it is read back by a blocking recvFrame, a deadline-bound recvFrame, or
 * a FrameReader the caller feeds. connectSocket refuses a socket whose server runs as another
 * user.
 */
#include "sim/daemon/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vivev::sim::wire {

Writer& Writer::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}
// Low byte first; u32 and u64 build on it, so 0x01020304 goes out as 04 03 02 01.
Writer& Writer::u16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
}
Writer& Writer::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
}
Writer& Writer::u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
}
// The 32-bit count goes first so Reader::bytes knows how much to take.
Writer& Writer::bytes(std::span<const std::uint8_t> v) {
    u32(static_cast<std::uint32_t>(v.size()));
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}
Writer& Writer::text(const std::string& v) {
    return bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

std::span<const std::uint8_t> Reader::take(std::size_t n) {
    // Written as n > size - pos rather than pos + n > size, so a huge n cannot overflow. pos_
    // never passes size, so the subtraction cannot wrap.
    if (n > in_.size() - pos_) {
        throw WireError("message ends early");
    }
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
}
std::uint8_t Reader::u8() {
    return take(1)[0];
}
std::uint16_t Reader::u16() {
    auto s = take(2);
    return static_cast<std::uint16_t>(s[0] | (s[1] << 8));
}
std::uint32_t Reader::u32() {
    // The low half is read in its own statement so it comes off the stream first; two calls inside
    // one expression would run in an unspecified order.
    const std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
}
std::uint64_t Reader::u64() {
    const std::uint64_t lo = u32();
    return lo | (static_cast<std::uint64_t>(u32()) << 32);
}
Bytes Reader::bytes() {
    // take checks the length against the bytes that remain before anything is copied, so a false
    // count of 4 GiB throws instead of allocating.
    const std::uint32_t n = u32();
    auto s = take(n);
    return Bytes(s.begin(), s.end());
}
std::string Reader::text() {
    auto b = bytes();
    return std::string(b.begin(), b.end());
}

// Any byte from 0 up to NothingPending's value is cast without further check.
IoStatus toIoStatus(std::uint8_t v) {
    if (v > static_cast<std::uint8_t>(IoStatus::NothingPending)) {
        throw WireError("unknown I/O status " + std::to_string(v));
    }
    return static_cast<IoStatus>(v);
}

// getDescription reads these fields in exactly this order.
void put(Writer& w, const TokenDescription& d) {
    w.u8(d.attached ? 1 : 0).u32(d.generation);
    w.bytes(d.deviceDescriptor).bytes(d.configurationDescriptor);
    w.text(d.serial).text(d.vendorText).text(d.productText);
    w.u8(static_cast<std::uint8_t>(d.currentInterface));
    w.u32(static_cast<std::uint32_t>(d.units.size()));
    for (const auto& u : d.units) {
        w.u8(u.number)
            .u8(static_cast<std::uint8_t>(u.kind))
            .u64(u.sectors)
            .u32(u.blockSize)
            .u32(u.mediaGeneration);
    }
    w.u16(d.inputReportLength).u16(d.outputReportLength);
}

TokenDescription getDescription(Reader& r) {
    TokenDescription d;
    d.attached = r.u8() != 0;
    d.generation = r.u32();
    d.deviceDescriptor = r.bytes();
    d.configurationDescriptor = r.bytes();
    d.serial = r.text();
    d.vendorText = r.text();
    d.productText = r.text();
    const auto iface = r.u8();
    // Only 0 and 1 are accepted as interface values.
    if (iface > 1) {
        throw WireError("unknown interface " + std::to_string(iface));
    }
    d.currentInterface = static_cast<UsbInterface>(iface);
    const std::uint32_t n = r.u32();
    // The count is capped before the loop, so a corrupt count cannot make it run billions of
    // times.
    if (n > 32) {
        throw WireError("too many logical units");
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        LogicalUnit u;
        u.number = r.u8();
        const auto kind = r.u8();
        if (kind != static_cast<std::uint8_t>(UnitKind::Disk) &&
            kind != static_cast<std::uint8_t>(UnitKind::CdRom)) {
            throw WireError("unknown unit kind " + std::to_string(kind));
        }
        u.kind = static_cast<UnitKind>(kind);
        u.sectors = r.u64();
        u.blockSize = r.u32();
        u.mediaGeneration = r.u32();
        d.units.push_back(u);
    }
    d.inputReportLength = r.u16();
    d.outputReportLength = r.u16();
    return d;
}

void put(Writer& w, const ScsiResult& s) {
    w.u8(static_cast<std::uint8_t>(s.io)).u8(s.status).bytes(s.sense).bytes(s.data);
}

ScsiResult getScsiResult(Reader& r) {
    ScsiResult s;
    s.io = toIoStatus(r.u8());
    s.status = r.u8();
    s.sense = r.bytes();
    s.data = r.bytes();
    return s;
}

namespace {

// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. Returns false on any
// error other than EINTR, or on a send of zero bytes.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Bytes read before the end of stream.
std::size_t readAll(int fd, std::uint8_t* p, std::size_t n) {
    // Fewer than n bytes come back only when the peer closed; read errors throw.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t k = ::recv(fd, p + done, n - done, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k < 0) {
            throw WireError(std::string("socket read failed: ") + std::strerror(errno));
        }
        if (k == 0) {
            break;
        }
        done += static_cast<std::size_t>(k);
    }
    return done;
}

}  // namespace

// Returns false when the peer is gone or a send fails, and true once the 4-byte header and the
// whole payload have been handed to the socket.
bool sendFrame(int fd, std::span<const std::uint8_t> payload) {
    std::uint8_t head[4];
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    // Header and payload leave in one call: a request costs one system call, not two.
    iovec parts[2] = {{head, 4}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // With an empty payload only the header's part is passed.
    message.msg_iovlen = payload.empty() ? 1 : 2;
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A send of zero bytes counts as failure, like any error other than EINTR.
    if (sent <= 0) {
        return false;
    }
    // A short send: the rest goes the plain way.
    auto done = static_cast<std::size_t>(sent);
    // If sendmsg took 2 bytes, the last 2 header bytes and then the whole payload follow through
    // writeAll. If it took 10 bytes of a 100-byte payload, payloadDone is 6 and 94 bytes remain.
    if (done < 4) {
        if (!writeAll(fd, head + done, 4 - done)) {
            return false;
        }
        done = 4;
    }
    const std::size_t payloadDone = done - 4;
    return writeAll(fd, payload.data() + payloadDone, payload.size() - payloadDone);
}

// The caller receives into space(), reports the count to advance, and calls take once advance
// returns true. space stops at the end of the 4-byte header, so one receive never runs header and
// payload together. After the header it covers the rest of the payload. got_ counts header and
// payload bytes together.
std::span<std::uint8_t> FrameReader::space() {
    if (got_ < 4) {
        return {head_ + got_, 4 - got_};
    }
    return {payload_.data() + (got_ - 4), payload_.size() - (got_ - 4)};
}

bool FrameReader::advance(std::size_t n) {
    got_ += n;
    // Once the header is complete, the length is checked against kMaxFrame before payload_ is
    // sized. A frame of length 0 is complete at once, since got_ 4 equals 4 + 0.
    if (got_ == 4) {
        const std::uint32_t length =
            head_[0] | (head_[1] << 8) | (head_[2] << 16) | (static_cast<std::uint32_t>(head_[3]) << 24);
        if (length > kMaxFrame) {
            throw WireError("frame of " + std::to_string(length) + " bytes is too large");
        }
        payload_.assign(length, 0);
    }
    return got_ >= 4 && got_ == 4 + payload_.size();
}

// Resetting got_ readies the same reader for the next frame.
Bytes FrameReader::take() {
    got_ = 0;
    return std::move(payload_);
}

// Builds in memory the same bytes sendFrame writes: length, then payload.
Bytes frame(std::span<const std::uint8_t> payload) {
    Bytes out = Writer().u32(static_cast<std::uint32_t>(payload.size())).take();
    out.reserve(4 + payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One deadline covers the whole frame, not each read. Each turn polls for the time left and reads
// with MSG_DONTWAIT, so a wake-up with nothing to read cannot block past the deadline. A limit of
// 5 minutes times out as "no answer within 300 s"; a limit under one second reports 0 s.
std::optional<Bytes> recvFrame(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    FrameReader reader;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // Once the time is spent, poll is skipped and ready is 0, which throws the timeout below.
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw WireError(std::string("socket wait failed: ") + std::strerror(errno));
        }
        if (ready == 0) {
            throw WireError("no answer within " + std::to_string(limit.count() / 1000) + " s");
        }
        auto space = reader.space();
        const ssize_t k = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (k < 0) {
            throw WireError(std::string("socket read failed: ") + std::strerror(errno));
        }
        // End of stream before any byte is a clean close; after some bytes it is a torn frame.
        if (k == 0) {
            if (!reader.started()) {
                return std::nullopt;
            }
            throw WireError("connection closed inside a frame");
        }
        if (reader.advance(static_cast<std::size_t>(k))) {
            return reader.take();
        }
    }
}

// Blocking form with no deadline: empty only when the stream ends before the first byte.
std::optional<Bytes> recvFrame(int fd) {
    std::uint8_t head[4];
    const std::size_t got = readAll(fd, head, 4);
    if (got == 0) {
        return std::nullopt;
    }
    if (got < 4) {
        throw WireError("connection closed inside a frame header");
    }
    const std::uint32_t n =
        head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
    if (n > kMaxFrame) {
        throw WireError("frame of " + std::to_string(n) + " bytes is too large");
    }
    Bytes payload(n);
    if (readAll(fd, payload.data(), n) != n) {
        throw WireError("connection closed inside a frame");
    }
    return payload;
}

// Looks first at VIVEV_SIM_SOCKET, then XDG_RUNTIME_DIR, then falls back to /tmp with the user id,
// so two users' defaults differ. Set but empty variables count as unset.
std::string defaultSocketPath() {
    if (const char* p = std::getenv("VIVEV_SIM_SOCKET"); p != nullptr && *p != '\0') {
        return p;
    }
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && *d != '\0') {
        return std::string(d) + "/vivev-sim.sock";
    }
    return "/tmp/vivev-sim-" + std::to_string(::getuid()) + ".sock";
}

// Returns the uid of the process at the other end of a Unix socket, or -1 when it cannot be read.
long peerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        return -1;
    }
    return static_cast<long>(cred.uid);
}

std::string connectFailure(const std::string& path, int error) {
    // EPERM here is the code connectSocket sets itself when the server's uid differs from ours.
    if (error == EPERM) {
        return path + " is served by another user's process; refusing to use it";
    }
    if (error == ENOENT || error == ECONNREFUSED) {
        return "no vivev-sim daemon answers on " + path;
    }
    return "cannot connect to " + path + ": " + std::strerror(error);
}

int connectSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, hence >=.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // errno is saved because close may change it, and callers read it to explain the failure.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // A server running under another uid is refused, and so is one whose uid cannot be read (-1).
    if (peerUid(fd) != static_cast<long>(::getuid())) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace vivev::sim::wire
