// Interface control shared with the device information entry points.
#pragma once

#include <cstdint>

namespace vivev::phi {

// Sends the interface query to the current target. Returns the transport result, or a non-zero
// value when the answer is not marked valid; `current` is 0 (HID), 1 (CCID) or 255 (unknown).
std::int32_t queryInterface(std::uint8_t& current, std::uint8_t& defaultInterface);

}  // namespace vivev::phi
