#pragma once
// Command framing and the SIMPLE-TLV search over card answers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "libapdu/isender.h"
#include "libapdu/iso7816.h"

namespace libapdu {

// Answer buffer sizes the library hands to the transport.
inline constexpr std::size_t kAnswerWithData = 258;  // 256 data bytes + SW1 SW2
inline constexpr std::size_t kAnswerStatusOnly = 2;
inline constexpr std::size_t kAnswerQuery = 256;  // proprietary queries

// CLA INS P1 P2, then Lc and data when data is sent, then Le (always 00) when an answer is expected.
// Data longer than one Lc byte can count throws CSCardException 0x6281.
Bytes MakeCommand(Cla cla, Ins ins, std::uint8_t p1, std::uint8_t p2, std::span<const std::uint8_t> data,
                  bool expectAnswer);

// CLA INS P1 P2 Le: no data, an answer of exactly le bytes expected.
Bytes MakeCommandLe(Cla cla, Ins ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t le);

// Identifiers (file ids, PIN references) go into commands as big-endian 16-bit values.
Bytes BigEndianIds(std::span<const std::uint16_t> ids);

// The data part of an answer, without SW1 SW2.
std::span<const std::uint8_t> AnswerData(const Bytes& answer);

struct TlvObject {
    std::uint8_t tag = 0;
    std::size_t length = 0;
    std::span<const std::uint8_t> value;
    std::size_t next = 0;  // where a further search continues
};

// SIMPLE-TLV: one tag byte, one length byte or FF and a two-byte big-endian length. A tag 00 or FF ends
// the search. Returns the first object with the tag at or after start, nothing when there is none. An
// object running past the end of data throws CSCardException 0x6281.
std::optional<TlvObject> FindTlv(std::span<const std::uint8_t> data, std::uint8_t tag, std::size_t start = 0);

// As FindTlv, but a missing object throws TlvNotFound (no library code: it is not a card answer).
TlvObject RequireTlv(std::span<const std::uint8_t> data, std::uint8_t tag, std::size_t start = 0);

}  // namespace libapdu
