#pragma once
// Transports for the library's tests: a scripted one that records what was sent, and one bound to the
// in-process virtual card.

#include <deque>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libapdu/isender.h"
#include "sim/card/virtual_card.h"

namespace libapdu::testing {

// Answers each command with the next scripted answer; an unscripted command fails the test loudly.
class ScriptedSender : public ISender {
public:
    explicit ScriptedSender(std::deque<Bytes> answers_ = {}, Bytes atr_ = {})
        : answers(std::move(answers_)), atr(std::move(atr_)) {}

    void Transmit(const Bytes& command, Bytes& response) override {
        sent.push_back(command);
        responseSizes.push_back(response.size());
        if (answers.empty()) {
            throw std::logic_error("unscripted command");
        }
        response = answers.front();
        answers.pop_front();
    }
    Bytes GetAtr() override { return atr; }

    std::deque<Bytes> answers;
    Bytes atr;
    std::vector<Bytes> sent;
    std::vector<std::size_t> responseSizes;
};

// Passes commands straight to a virtual card; the card's answer is cut to the caller's buffer size as a
// reader would.
class VirtualCardSender : public ISender {
public:
    explicit VirtualCardSender(vivev::sim::VirtualCard& card_) : card(card_) {}

    void Transmit(const Bytes& command, Bytes& response) override {
        sent.push_back(command);
        Bytes answer = card.transmit(std::span<const std::uint8_t>(command));
        if (answer.size() > response.size()) {
            throw std::length_error("answer larger than the buffer");
        }
        response = std::move(answer);
    }
    Bytes GetAtr() override { return card.atr(); }

    vivev::sim::VirtualCard& card;
    std::vector<Bytes> sent;
};

inline Bytes Sw(std::uint16_t sw) {
    return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace libapdu::testing

#include "libapdu/exceptions.h"

namespace libapdu::testing {

// The low 16 bits of the CSCardException the call throws; 0 when it returns.
template <class F>
std::uint16_t ThrownCode(F&& call) {
    try {
        call();
    } catch (const CSCardException& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace libapdu::testing
