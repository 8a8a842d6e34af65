// The card side of the vpcd link: frames as pcscd's driver sends them (2-byte big-endian length and
// a payload: one control byte, or an APDU) going to the virtual card. Input: the byte stream itself.

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/card/virtual_card.h"
#include "sim/card/vpcd_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The card keeps its PINs in memory only, so one card serves every input, set back first.
    static const vivev::sim::VirtualCardConfig defaults;
    static vivev::sim::VirtualCard card(defaults);
    card.setPin(vivev::sim::PinRef::Admin, defaults.admin);
    card.setPin(vivev::sim::PinRef::First, defaults.first);
    card.setPin(vivev::sim::PinRef::Third, defaults.third);
    card.powerOff();
    card.powerOn();
    std::span<const std::uint8_t> in(data, size);
    while (in.size() >= 2) {
        const std::size_t length = (std::size_t{in[0]} << 8) | in[1];
        in = in.subspan(2);
        const auto payload = in.first(std::min(length, in.size()));  // a stream cut short ends the frame
        in = in.subspan(payload.size());
        if (auto answer = vivev::sim::VpcdLink::answerFrame(card, payload)) {
            if (answer->size() > 0xFFFF) {
                __builtin_trap();  // would not fit the 2-byte length of the answer frame
            }
        }
    }
    return 0;
}
