/*
 * Walks a HID report descriptor item by item, keeping the report size, count and id globals (with
 * push and pop). For each report id it sums the bits that every Input and Output main item adds.
 * The result is the byte length of the longest input and of the longest output report, plus one id
 * byte. A truncated item, a pop without push, or a total above 0xFFFF bytes yields nothing.
 */
#include "platform/linux/report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vivev::platform::linux_host {

namespace {

// Short items: tag and type in the prefix byte's upper six bits.
constexpr std::uint8_t kMainInput = 0x80;
// Matched against prefix & 0xFC; for example prefix 0x75 (Report Size with one data byte) matches
// 0x74.
constexpr std::uint8_t kMainOutput = 0x90;
constexpr std::uint8_t kGlobalReportSize = 0x74;
constexpr std::uint8_t kGlobalReportId = 0x84;
constexpr std::uint8_t kGlobalReportCount = 0x94;
constexpr std::uint8_t kGlobalPush = 0xA4;
constexpr std::uint8_t kGlobalPop = 0xB4;
constexpr std::uint8_t kLongItem = 0xFE;
// 0xFFFF bytes expressed in bits: the largest report this accepts.
constexpr std::uint32_t kMaxReportBits = 8u * 0xFFFF;

struct Globals {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint8_t id = 0;
};

}  // namespace

std::optional<ReportLengths> ReportLengthsOf(std::span<const std::uint8_t> d) {
    Globals g;
    std::vector<Globals> stack;
    // Bits per report id, for input and output separately.
    std::map<std::uint8_t, std::uint32_t> inputBits, outputBits;
    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::uint8_t prefix = d[pos];
        // A long item is prefix, data size and tag, then data: a size of 4 skips 7 bytes.
        if (prefix == kLongItem) {
            if (pos + 1 >= d.size()) {
                return std::nullopt;
            }
            pos += 3u + d[pos + 1];
            if (pos > d.size()) {
                return std::nullopt;
            }
            continue;
        }
        // Size code 3 means four data bytes; e.g. 0x95 0x40 sets the count to 64.
        const std::size_t len = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + 1 + len > d.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < len; ++i) {
            // Item data is little-endian.
            value |= std::uint32_t{d[pos + 1 + i]} << (8 * i);
        }
        switch (prefix & 0xFC) {
            case kGlobalReportSize:
                g.size = value;
                break;
            case kGlobalReportCount:
                g.count = value;
                break;
            case kGlobalReportId:
                g.id = static_cast<std::uint8_t>(value);
                break;
            case kGlobalPush:
                stack.push_back(g);
                break;
            case kGlobalPop:
                if (stack.empty()) {
                    return std::nullopt;
                }
                g = stack.back();
                stack.pop_back();
                break;
            case kMainInput:
            case kMainOutput: {
                // Id 0 collects every item of a descriptor without report ids.
                auto& bits = (prefix & 0xFC) == kMainInput ? inputBits[g.id] : outputBits[g.id];
                // Checked before adding, in 64 bits, so the 32-bit sum cannot overflow.
                if (g.size > kMaxReportBits || g.count > kMaxReportBits ||
                    std::uint64_t{g.size} * g.count + bits > kMaxReportBits) {
                    return std::nullopt;
                }
                bits += g.size * g.count;
                break;
            }
            default:
                break;
        }
        pos += 1 + len;
    }
    // The report id byte is counted whether reports are numbered or not, as the host counts it.
    auto longest = [](const std::map<std::uint8_t, std::uint32_t>& bits) -> std::uint16_t {
        std::uint32_t most = 0;
        for (const auto& [id, n] : bits) {
            most = std::max(most, (n + 7) / 8);
        }
        return most == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::uint32_t>(most + 1, 0xFFFF));
    };
    return ReportLengths{longest(inputBits), longest(outputBits)};
}

}  // namespace vivev::platform::linux_host
