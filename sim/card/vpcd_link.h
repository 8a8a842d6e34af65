#pragma once
// Inserts a VirtualCard into pcscd through the vpcd reader driver. vpcd listens on a TCP port per slot;
// the card side connects to it and answers frames: a 2-byte big-endian length and a payload. A 1-byte
// payload is a control code, anything longer a command APDU.
//
// The link runs on its own thread, connects, serves, and reconnects whenever pcscd goes away and comes
// back. Stopping it closes the connection, which pcscd sees as the card being removed.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "sim/card/virtual_card.h"

namespace vivev::sim {

// Control codes of the vpcd protocol.
enum class VpcdControl : std::uint8_t {
    PowerOff = 0,
    PowerOn = 1,
    Reset = 2,
    GetAtr = 4,
};

class VpcdLink {
public:
    // Does not connect yet; call start(). The card is borrowed and must outlive the link.
    VpcdLink(VirtualCard& card, std::uint16_t port, std::string host = "127.0.0.1");
    ~VpcdLink();  // stops
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    void start();
    // Closes the connection and joins the thread. Idempotent.
    void stop();

    bool connected() const { return connected_.load(); }

    // What the card answers to one frame's payload: a control code (one byte) or an APDU. Nothing
    // for the control codes that carry no answer.
    static std::optional<Bytes> answerFrame(VirtualCard& card, std::span<const std::uint8_t> payload);
    // Connections made so far (1 after the first, 2 after pcscd came back once, ...).
    unsigned connections() const { return connections_.load(); }

private:
    void run();
    bool serve(int fd);  // false when asked to stop
    // Waits up to timeoutMs for fd to become readable (or the stop pipe to fire); false on stop.
    bool waitReadable(int fd, int timeoutMs);

    VirtualCard& card_;
    std::uint16_t port_;
    std::string host_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<unsigned> connections_{0};
};

}  // namespace vivev::sim
