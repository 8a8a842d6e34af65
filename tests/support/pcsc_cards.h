#pragma once
// A private pcscd with virtual cards inserted through vpcd, for tests and benchmarks of the PC/SC path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/card/virtual_card.h"
#include "sim/card/vpcd_link.h"
#include "tests/support/private_pcscd.h"

namespace vivev::testsupport {

inline constexpr const char* kAdminPin = "87654321";

// A card in one vpcd slot, linked while the object lives.
struct InsertedCard {
    InsertedCard(const sim::VirtualCardConfig& config, std::uint16_t port) : card(config), link(card, port) {
        link.start();
    }
    sim::VirtualCard card;
    sim::VpcdLink link;
};

class PcscWithCards {
public:
    PcscWithCards() { pcscd.start(); }

    // Inserts a card into the slot and waits until pcscd shows it; returns the card.
    sim::VirtualCard& insert(std::size_t slot, const sim::VirtualCardConfig& config) {
        cards.resize(pcscd.ports().size());
        cards[slot].reset();
        cards[slot] = std::make_unique<InsertedCard>(config, pcscd.ports().at(slot));
        if (!pcscd.waitForCard(slot, true, std::chrono::seconds(5))) {
            throw PcscdError("card in slot " + std::to_string(slot) + " not seen by pcscd; log:\n" +
                             pcscd.log());
        }
        return cards[slot]->card;
    }

    std::u16string reader(std::size_t slot) const {
        const auto& n = pcscd.readerNames().at(slot);
        return std::u16string(n.begin(), n.end());  // vpcd reader names are ASCII
    }

    PrivatePcscd pcscd;
    std::vector<std::unique_ptr<InsertedCard>> cards;
};

inline sim::VirtualCardConfig tokenConfig(sim::AtrChoice atr = sim::AtrChoice::Record12,
                                          std::uint8_t adminTries = 3) {
    sim::VirtualCardConfig c;
    c.atr = atr;
    c.admin = {kAdminPin, adminTries, adminTries};
    return c;
}

}  // namespace vivev::testsupport
