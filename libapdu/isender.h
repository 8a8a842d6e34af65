#pragma once
// The transport through which the token library reaches a card. The PC/SC transport implements it;
// tests bind it to an in-process card.

#include <cstdint>
#include <vector>

namespace libapdu {

using Bytes = std::vector<std::uint8_t>;

class ISender {
public:
    // Sends command (non-empty). response comes pre-sized to the largest answer accepted; on return it
    // holds exactly the received bytes, data followed by SW1 SW2. Failures throw CAException.
    virtual void Transmit(const Bytes& command, Bytes& response) = 0;

    // The answer-to-reset of the card in the reader.
    virtual Bytes GetAtr() = 0;

    // Reader control. output comes pre-sized to the accepted length; on return it holds the returned
    // bytes. A transport without control throws CSCardException 0xFACE.
    virtual void Control(std::uint32_t code, const Bytes& input, Bytes& output);

    virtual ~ISender();
};

}  // namespace libapdu
