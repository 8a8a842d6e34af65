/*
 * Implements token links over the vivev-sim daemon's socket. One DaemonConnection owns the socket,
 * runs each request and answer under its mutex, and on the first failed exchange closes the socket
 * for good and records why in problem(). Each SocketTokenLink encodes a request as an op byte plus
 * its token number and sends it through ask(). A refused, empty, missing or garbled answer reads
 * as an unplugged token. MakeDaemonHost adds one link per token the daemon counts.
 */
#include "platform/sim/socket_link.h"
#include "platform/scsi_commands.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/sim/file_opener.h"
#include "sim/daemon/wire.h"

namespace vivev::platform::sim {
namespace wire = vivev::sim::wire;
using vivev::sim::IoStatus;

// An empty path falls back to wire::defaultSocketPath(). When the connect fails, fd_ stays
// negative, so connected() is false, every call() returns nothing at once, and problem_ keeps the
// reason built from errno.
DaemonConnection::DaemonConnection(std::string socketPath, std::chrono::milliseconds answerLimit)
    : path_(socketPath.empty() ? wire::defaultSocketPath() : std::move(socketPath)),
      answerLimit_(answerLimit) {
    fd_ = wire::connectSocket(path_);
    if (fd_ < 0) {
        problem_ = wire::connectFailure(path_, errno);
        return;
    }
    // A daemon that stops reading must not hold a request's sender for ever either.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(answerLimit_);
    // Splits the millisecond limit into whole seconds and leftover microseconds: 2500 ms gives 2 s
    // and 500 * 1000 = 500000 µs, and the default 30000 ms gives 30 s and 0 µs. Receiving is
    // bounded separately through recvFrame.
    timeval limit{static_cast<time_t>(seconds.count()),
                  static_cast<suseconds_t>((answerLimit_ - seconds).count() * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

DaemonConnection::~DaemonConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string DaemonConnection::problem() const {
    const std::lock_guard lock(mutex_);
    return problem_;
}

// The mutex covers both send and receive, so links sharing this connection never interleave
// frames. fd_ is set only in the constructor and closed here, so after one failed exchange the
// connection stays gone.
std::optional<std::vector<std::uint8_t>> DaemonConnection::call(const std::vector<std::uint8_t>& request) {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return std::nullopt;
    }
    try {
        // A failed send or a missing answer both mean the daemon hung up; errors the wire layer
        // throws are caught below with their message.
        if (wire::sendFrame(fd_, request)) {
            if (auto answer = wire::recvFrame(fd_, answerLimit_)) {
                return answer;
            }
        }
        problem_ = "the vivev-sim daemon on " + path_ + " closed the connection";
    } catch (const wire::WireError& e) {
        problem_ = "the vivev-sim daemon on " + path_ + " failed: " + e.what();
    }
    ::close(fd_);
    fd_ = -1;
    return std::nullopt;
}

// Sends the bare Count op byte. A count above wire::kMaxTokens is treated like a garbled answer. A
// lost connection returns 0 and keeps the problem that call() recorded.
std::uint32_t DaemonConnection::tokenCount() {
    auto answer = call(wire::Writer().u8(static_cast<std::uint8_t>(wire::Op::Count)).take());
    if (!answer) {
        return 0;
    }
    try {
        wire::Reader r(*answer);
        const std::uint32_t count = r.u32();
        if (count <= wire::kMaxTokens) {
            return count;
        }
    } catch (const wire::WireError&) {
    }
    const std::lock_guard lock(mutex_);
    problem_ = "the vivev-sim daemon on " + path_ + " gave a garbled token count";
    return 0;
}

namespace {

// Every per-token request starts with its op byte and the token's number; callers append the op's
// own fields after it.
wire::Writer request(wire::Op op, std::uint32_t number) {
    wire::Writer w;
    w.u8(static_cast<std::uint8_t>(op)).u32(number);
    return w;
}

// The answer's reader positioned after a leading status byte, or nothing when the token is gone.
struct Answer {
    std::vector<std::uint8_t> bytes;
    std::uint8_t head = wire::kRefused;
};

// Folds a lost connection, an empty answer and a kRefused status into nothing, which each caller
// reports as an unplugged token. Other answers keep their status byte at the front.
std::optional<Answer> ask(DaemonConnection& c, wire::Writer w) {
    auto bytes = c.call(w.take());
    if (!bytes || bytes->empty() || (*bytes)[0] == wire::kRefused) {
        return std::nullopt;
    }
    Answer a;
    a.head = (*bytes)[0];
    a.bytes = std::move(*bytes);
    return a;
}

// An answer of a status byte and bytes; a gone token or a garbled answer reads as unplugged.
vivev::sim::ByteResult byteResult(const std::optional<Answer>& a) {
    if (!a) {
        return {IoStatus::NoDevice, {}};
    }
    try {
        wire::Reader r(a->bytes);
        vivev::sim::ByteResult res;
        res.status = wire::toIoStatus(r.u8());
        res.bytes = r.bytes();
        return res;
    } catch (const wire::WireError&) {
        return {IoStatus::NoDevice, {}};
    }
}

}  // namespace

bool SocketTokenLink::attached() {
    return presence().attached;
}

std::uint32_t SocketTokenLink::generation() {
    return presence().generation;
}

// Answers from known_ only within kFresh of a successful checked block transfer; otherwise it
// forgets that and asks the daemon. That answer is never cached, and a refused or garbled one
// gives the default Presence: detached, generation 0.
ITokenLink::Presence SocketTokenLink::presence() {
    // Another process may unplug or re-attach the token at any time; what a block command just
    // proved stays good only for as long as a system takes to notice a device change.
    constexpr auto kFresh = std::chrono::milliseconds(20);
    if (known_ && std::chrono::steady_clock::now() - knownAt_ < kFresh) {
        return *known_;
    }
    known_.reset();
    auto a = ask(*connection_, request(wire::Op::Generation, number_));
    if (!a) {
        return {};
    }
    try {
        wire::Reader r(a->bytes);
        r.u8();
        Presence p;
        p.attached = r.u8() != 0;
        p.generation = r.u32();
        return p;
    } catch (const wire::WireError&) {
        return {};
    }
}

TokenSnapshot SocketTokenLink::snapshot() {
    known_.reset();
    auto a = ask(*connection_, request(wire::Op::Describe, number_));
    if (!a) {
        return TokenSnapshot{};
    }
    try {
        wire::Reader r(a->bytes);
        r.u8();
        return wire::getDescription(r);
    } catch (const wire::WireError&) {
        // A garbled description: the host sees no token rather than half of one.
        return TokenSnapshot{};
    }
}

// Index and language follow the token number. Such a read may switch the token's interface, so the
// cached presence is dropped first.
vivev::sim::ByteResult SocketTokenLink::stringDescriptor(std::uint8_t index, std::uint16_t language) {
    known_.reset();
    auto w = request(wire::Op::StringDescriptor, number_);
    w.u8(index).u16(language);
    return byteResult(ask(*connection_, std::move(w)));
}

vivev::sim::ScsiResult SocketTokenLink::scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                             std::span<const std::uint8_t> dataOut,
                                             std::uint32_t dataInLength) {
    return scsiRequest(std::nullopt, unit, cdb, dataOut, dataInLength);
}

// Overrides the base version, which would spend a separate presence round trip, by sending the
// expected generation with the command in one request.
vivev::sim::ScsiResult SocketTokenLink::scsiIfCurrent(std::uint32_t generation, std::uint8_t unit,
                                                      std::span<const std::uint8_t> cdb,
                                                      std::span<const std::uint8_t> dataOut,
                                                      std::uint32_t dataInLength) {
    return scsiRequest(generation, unit, cdb, dataOut, dataInLength);
}

vivev::sim::ScsiResult SocketTokenLink::scsiRequest(std::optional<std::uint32_t> generation,
                                                    std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                                    std::span<const std::uint8_t> dataOut,
                                                    std::uint32_t dataInLength) {
    known_.reset();
    // After op and number come the generation (only for ScsiIfCurrent), then unit, CDB, outgoing
    // data and the expected data-in length.
    auto w = request(generation ? wire::Op::ScsiIfCurrent : wire::Op::Scsi, number_);
    if (generation) {
        w.u32(*generation);
    }
    w.u8(unit).bytes(cdb).bytes(dataOut).u32(dataInLength);
    auto a = ask(*connection_, std::move(w));
    vivev::sim::ScsiResult gone;
    gone.io = IoStatus::NoDevice;
    if (!a) {
        return gone;
    }
    try {
        wire::Reader r(a->bytes);
        r.u8();
        auto res = wire::getScsiResult(r);
        if (res.data.size() > dataInLength) {
            return gone;  // more than asked for: not an answer we can trust
        }
        // Plain block transfers never make the token re-attach, so it is still where it was.
        if (generation && res.io == IoStatus::Ok && !cdb.empty() &&
            (cdb[0] == scsi::kOpRead10 || cdb[0] == scsi::kOpWrite10)) {
            // Only a successful checked READ(10) or WRITE(10) fills the cache. A plain scsi()
            // names no generation to record, and other commands are not assumed to leave the token
            // in place.
            known_ = Presence{true, *generation};
            knownAt_ = std::chrono::steady_clock::now();
        }
        return res;
    } catch (const wire::WireError&) {
        return gone;
    }
}

vivev::sim::IoStatus SocketTokenLink::hidWrite(std::span<const std::uint8_t> report) {
    known_.reset();
    auto w = request(wire::Op::HidWrite, number_);
    w.bytes(report);
    auto a = ask(*connection_, std::move(w));
    if (!a) {
        return IoStatus::NoDevice;
    }
    try {
        return wire::toIoStatus(a->head);
    } catch (const wire::WireError&) {
        return IoStatus::NoDevice;
    }
}

vivev::sim::ByteResult SocketTokenLink::hidRead() {
    known_.reset();
    return byteResult(ask(*connection_, request(wire::Op::HidRead, number_)));
}

// With no daemon, tokenCount() is 0, so the loop adds nothing and problem receives the connection
// failure. All links share one connection and number tokens from 1.
std::unique_ptr<SimHost> MakeDaemonHost(MachineConfig config, std::string socketPath, std::string* problem) {
    // A program run by a user: "open" shows the volume's files for real.
    ShowExtractedCopies(config);
    auto host = std::make_unique<SimHost>(std::move(config));
    auto connection = std::make_shared<DaemonConnection>(std::move(socketPath));
    const std::uint32_t count = connection->tokenCount();
    for (std::uint32_t n = 1; n <= count; ++n) {
        host->addToken(std::make_shared<SocketTokenLink>(connection, n));
    }
    if (problem != nullptr) {
        *problem = connection->problem();
    }
    return host;
}

}  // namespace vivev::platform::sim
