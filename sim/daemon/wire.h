#pragma once
// The daemon's socket protocol. Every message is a frame: a 4-byte little-endian payload length and
// the payload. A request payload starts with one operation byte; device requests then carry the
// token number (1-based) and their fields in fixed binary form, control requests carry one JSON text.
// The answer to a request is one frame in the same form.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace vivev::sim::wire {

using Bytes = std::vector<std::uint8_t>;

// Larger frames are refused: a whole CD-ROM transfer is far smaller, and a garbled length must not
// make either side allocate gigabytes.
inline constexpr std::uint32_t kMaxFrame = 64u << 20;

enum class Op : std::uint8_t {
    Count = 1,             // -> u32 number of tokens
    Describe = 2,          // token -> TokenDescription
    Generation = 3,        // token -> u8 attached, u32 generation
    StringDescriptor = 4,  // token, u8 index, u16 language -> u8 IoStatus, bytes
    Scsi = 5,              // token, u8 unit, bytes cdb, bytes dataOut, u32 dataInLength -> ScsiResult
    HidWrite = 6,          // token, bytes report -> u8 IoStatus
    HidRead = 7,           // token -> u8 IoStatus, bytes
    // token, u32 generation, then as Scsi -> ScsiResult; NoDevice unless the token is attached in
    // that generation, so a check and the command cost one round trip
    ScsiIfCurrent = 8,
    Control = 0x40,  // JSON text -> JSON text
};

// A device request naming a token the daemon does not have, or a malformed request, gets this answer
// (a single byte, distinct from every IoStatus), so the client treats the token as gone.
inline constexpr std::uint8_t kRefused = 0xFF;

class WireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& u16(std::uint16_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& bytes(std::span<const std::uint8_t> v);  // u32 length + data
    Writer& text(const std::string& v);              // u32 length + data
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// Reads fields in order; any read past the end throws WireError.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    Bytes bytes();
    std::string text();
    bool atEnd() const { return pos_ == in_.size(); }

private:
    std::span<const std::uint8_t> take(std::size_t n);
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

using vivev::sim::TokenDescription;

void put(Writer& w, const TokenDescription& d);
TokenDescription getDescription(Reader& r);
void put(Writer& w, const ScsiResult& s);
ScsiResult getScsiResult(Reader& r);
// Maps a received status byte; an unknown value is a protocol error.
IoStatus toIoStatus(std::uint8_t v);

// Blocking frame I/O on a stream socket. sendFrame returns false when the peer is gone; recvFrame
// returns nothing on a clean end of stream before a frame and throws WireError for a cut or oversized
// frame or a socket error.
bool sendFrame(int fd, std::span<const std::uint8_t> payload);
std::optional<Bytes> recvFrame(int fd);

// Where programs find the daemon: $VIVEV_SIM_SOCKET, else $XDG_RUNTIME_DIR/vivev-sim.sock, else
// /tmp/vivev-sim-<uid>.sock.
std::string defaultSocketPath();

// Connects to the daemon's socket; -1 with errno set when nobody listens there.
int connectSocket(const std::string& path);

}  // namespace vivev::sim::wire
