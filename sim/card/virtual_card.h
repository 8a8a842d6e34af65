#pragma once
// The token's smart card: answers to reset with a known ATR and carries the Tolvar applet with its
// file system, three PINs with try counters, the verified-state query, the challenge-response of the
// first PIN and logout. PINs and counters persist in an optional JSON state file.
//
// Thread-safe: the vpcd link drives it from its own thread while a daemon may read its state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vivev::sim {

using Bytes = std::vector<std::uint8_t>;

// Which answer-to-reset the card presents: a record number of the known-ATR table, or an ATR that is
// valid for T=1 but matches no record (a card of some other product).
enum class AtrChoice : std::uint8_t {
    Record1 = 1,  // not negotiable by pcsc-lite; only for in-process tests
    Record9 = 9,
    Record10 = 10,
    Record11 = 11,
    Record12 = 12,
    Unknown = 0,
};

// References of the applet's PINs; each lives in the master file under file id 00xx.
enum class PinRef : std::uint8_t {
    Third = 0x01,
    Admin = 0x10,
    First = 0x20,
};

struct PinState {
    std::string value;            // the PIN bytes the card compares against
    std::uint8_t triesMax = 10;   // 1..15 (one nibble on the card)
    std::uint8_t triesLeft = 10;  // 0 means blocked
};

struct VirtualCardConfig {
    AtrChoice atr = AtrChoice::Record12;
    PinState admin{"87654321", 10, 10};
    PinState first{"12345678", 10, 10};
    PinState third{"11111111", 10, 10};
    // Contents of the information file 3F00/3000/C000; empty gives a default of 128 bytes whose byte 97
    // marks a usable applet.
    Bytes infoFile;
    // Where PINs and counters are kept. An existing file wins over the PINs above; a missing one is
    // created from them. No path: state lives in memory only.
    std::optional<std::filesystem::path> stateFile;
};

// A state file that cannot be read, parsed or written.
class CardStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The ATR bytes for a choice.
Bytes atrFor(AtrChoice choice);

class VirtualCard {
public:
    // Throws CardStateError when the state file exists but is unusable.
    explicit VirtualCard(VirtualCardConfig config);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    Bytes atr() const;
    // Power and reset drop the selected applet and every verified state, as on a real card.
    void powerOn();
    void powerOff();
    void reset();
    bool powered() const;

    // One command APDU in, data followed by SW1 SW2 out. Never throws for bad input: malformed or
    // unknown commands get a status word. A card that is not powered answers 6F00 (pcsc-lite never
    // sends to it then).
    Bytes transmit(std::span<const std::uint8_t> apdu);

    // Inspection and set-up for tests and the daemon.
    PinState pin(PinRef ref) const;
    void setPin(PinRef ref, const PinState& state);  // persists
    bool verified(PinRef ref) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;  // keeps the crypto and JSON out of the header
};

}  // namespace vivev::sim
