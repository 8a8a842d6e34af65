#pragma once
// The report lengths a HID report descriptor declares, as the host reports them: bytes of the
// largest input and output report, plus one for the report id (zero when reports are unnumbered).

#include <cstdint>
#include <optional>
#include <span>

namespace vivev::platform::linux_host {

struct ReportLengths {
    std::uint16_t input = 0;
    std::uint16_t output = 0;
};

// Nothing when the descriptor is malformed (an item running past its end, a length overflow).
std::optional<ReportLengths> ReportLengthsOf(std::span<const std::uint8_t> descriptor);

}  // namespace vivev::platform::linux_host
