/*
 * Builds short command APDUs, turns identifier lists into big-endian bytes, strips SW1 SW2 from
 * answers and walks SIMPLE-TLV data. Every malformed case throws CSCardException with
 * MalformedData, using the Line value of the failed check as its line. RequireTlv only adds
 * TlvNotFound on top of FindTlv's result.
 */
#include "libapdu/apdu.h"

#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\apdu)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    DataTooLong = 24,
    TlvNoLength = 66,
    TlvNoLongLength = 72,
    TlvPastEnd = 79,
};
constexpr std::size_t kMaxShortData = 255;
constexpr std::uint8_t kTlvLongLength = 0xFF;
}  // namespace

Bytes MakeCommand(Cla cla, Ins ins, std::uint8_t p1, std::uint8_t p2, std::span<const std::uint8_t> data,
                  bool expectAnswer) {
    // Lc is a single byte, so 255 is the most data a short command can carry.
    if (data.size() > kMaxShortData) {
        throw CSCardException(LibCode::MalformedData, kUnit, Line::DataTooLong);
    }
    Bytes command{static_cast<std::uint8_t>(cla), static_cast<std::uint8_t>(ins), p1, p2};
    // Room for the header, Lc, the data and Le.
    command.reserve(4 + 1 + data.size() + 1);
    // Empty data leaves out Lc entirely; when an answer is expected, Le follows the header
    // directly.
    if (!data.empty()) {
        command.push_back(static_cast<std::uint8_t>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    if (expectAnswer) {
        command.push_back(0x00);
    }
    return command;
}

Bytes MakeCommandLe(Cla cla, Ins ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t le) {
    return Bytes{static_cast<std::uint8_t>(cla), static_cast<std::uint8_t>(ins), p1, p2, le};
}

Bytes BigEndianIds(std::span<const std::uint16_t> ids) {
    Bytes out;
    out.reserve(ids.size() * 2);
    for (std::uint16_t id : ids) {
        out.push_back(static_cast<std::uint8_t>(id >> 8));
        out.push_back(static_cast<std::uint8_t>(id & 0xFF));
    }
    return out;
}

std::span<const std::uint8_t> AnswerData(const Bytes& answer) {
    // An answer shorter than two bytes gives an empty span. Otherwise the span points into answer
    // and is only valid while answer is unchanged.
    if (answer.size() < 2) {
        return {};
    }
    return std::span<const std::uint8_t>(answer.data(), answer.size() - 2);
}

std::optional<TlvObject> FindTlv(std::span<const std::uint8_t> data, std::uint8_t tag, std::size_t start) {
    std::size_t pos = start;
    while (pos < data.size()) {
        const std::uint8_t t = data[pos];
        // A tag of 00 or FF ends the search with no result, even if the wanted tag follows.
        if (t == 0x00 || t == 0xFF) {
            return std::nullopt;
        }
        if (pos + 1 >= data.size()) {
            throw CSCardException(LibCode::MalformedData, kUnit, Line::TlvNoLength);
        }
        std::size_t length = data[pos + 1];
        std::size_t header = 2;
        // A length byte of FF means a two-byte big-endian length follows: 41 FF 01 02 gives length
        // 258 with a 4-byte header.
        if (length == kTlvLongLength) {
            if (data.size() - pos < 4) {
                throw CSCardException(LibCode::MalformedData, kUnit, Line::TlvNoLongLength);
            }
            length = (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
            header = 4;
        }
        const std::size_t valueStart = pos + header;
        // Comparing length with the bytes remaining avoids overflow in valueStart + length.
        if (valueStart > data.size() || length > data.size() - valueStart) {
            throw CSCardException(LibCode::MalformedData, kUnit, Line::TlvPastEnd);
        }
        if (t == tag) {
            // next points just past the value, so calling again with start = next continues with
            // the following object.
            return TlvObject{t, length, data.subspan(valueStart, length), valueStart + length};
        }
        pos = valueStart + length;
    }
    return std::nullopt;
}

TlvObject RequireTlv(std::span<const std::uint8_t> data, std::uint8_t tag, std::size_t start) {
    auto found = FindTlv(data, tag, start);
    if (!found) {
        throw TlvNotFound(tag);
    }
    return *found;
}

}  // namespace libapdu
