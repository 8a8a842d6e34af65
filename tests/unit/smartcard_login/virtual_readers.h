#pragma once
// A reader source over in-process virtual cards: each reader is empty or holds one card; connections
// count their transactions and can have single answers replaced.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "libapdu/apdu.h"
#include "libapdu/exceptions.h"
#include "libapdu/iso7816.h"
#include "libapdu/token/applets.h"
#include "sim/card/virtual_card.h"
#include "smartcard/reader_source.h"

namespace login_testing {

using libapdu::Bytes;

struct ReaderSlot {
    std::u16string name;
    vivev::sim::VirtualCard* card = nullptr;  // null: no card in the reader
};

struct Counters {
    int connects = 0;
    int open = 0;  // connections alive now
    int begins = 0;
    int ends = 0;
    std::vector<Bytes> sent;
};

// Another program's doing, decided per command before it reaches the card.
enum class Interference {
    None,
    Reset,         // the card is reset first; the connection reconnects and sends the command again
    ServiceGone,   // the service stops: the command fails with its error
    ForeignThrow,  // something that is no card error escapes (a fault of this process)
    // Another program's command (the selection of its own session) reaches the card first, unless this
    // connection holds the card in a transaction.
    OtherProgramFirst,
};

// SELECT of the product line's applet by its AID, as another program's session begins.
inline Bytes OtherProgramsSelect() {
    return libapdu::MakeCommand(libapdu::Cla::Iso, libapdu::Ins::Select,
                                static_cast<std::uint8_t>(libapdu::SelectMode::ByName), 0x00,
                                libapdu::aid::kTolvar, true);
}
using InterferenceHook = std::function<Interference(const Bytes& command)>;

// Returns a replacement answer for a command, or nothing to let the card answer.
using AnswerOverride = std::function<std::optional<Bytes>(const Bytes& command)>;

class VirtualConnection : public vivev::smartcard::ISCardConnection {
public:
    VirtualConnection(vivev::sim::VirtualCard& card_, Counters& counters_, AnswerOverride override_,
                      InterferenceHook interfere_ = {})
        : card(card_), counters(counters_), override(std::move(override_)), interfere(std::move(interfere_)) {
        ++counters.open;
    }
    ~VirtualConnection() override { --counters.open; }

    void Transmit(const Bytes& command, Bytes& response) override {
        switch (interfere ? interfere(command) : Interference::None) {
            case Interference::None:
                break;
            case Interference::Reset:
                // As the PC/SC transport meets a reset: reconnect, count it, send the command again.
                card.reset();
                ++resets;
                break;
            case Interference::ServiceGone:
                throw CAException(0x8010001E, "virtual reader", 4);  // service stopped
            case Interference::ForeignThrow:
                throw std::runtime_error("not a card error");
            case Interference::OtherProgramFirst:
                if (!held) {
                    card.transmit(std::span<const std::uint8_t>(OtherProgramsSelect()));
                }
                break;
        }
        counters.sent.push_back(command);
        std::optional<Bytes> replaced = override ? override(command) : std::nullopt;
        Bytes answer = replaced ? *replaced : card.transmit(std::span<const std::uint8_t>(command));
        if (answer.size() > response.size()) {
            throw CAException(0x80100008, "virtual reader", 1);  // buffer too small
        }
        response = std::move(answer);
    }
    // A card in the middle of another program's reset shows no ATR for a moment.
    Bytes GetAtr() override { return resetting && resetting() ? Bytes{} : card.atr(); }
    std::function<bool()> resetting;
    std::int32_t BeginTransaction() override {
        ++counters.begins;
        held = true;
        return 0;
    }
    void EndTransaction() override {
        ++counters.ends;
        held = false;
    }
    std::uint32_t ResetsSeen() const override { return resets; }

private:
    vivev::sim::VirtualCard& card;
    Counters& counters;
    AnswerOverride override;
    InterferenceHook interfere;
    std::uint32_t resets = 0;
    bool held = false;  // inside a transaction of this connection
};

class VirtualReaders : public vivev::smartcard::IReaderSource {
public:
    std::vector<vivev::smartcard::ReaderState> ListReaders() override {
        if (listError) {
            throw CAException(*listError, "virtual reader", 2);
        }
        std::vector<vivev::smartcard::ReaderState> out;
        for (const ReaderSlot& slot : slots) {
            out.push_back({slot.name, slot.card != nullptr});
        }
        return out;
    }

    std::unique_ptr<vivev::smartcard::ISCardConnection> Connect(const std::u16string& readerName) override {
        for (const ReaderSlot& slot : slots) {
            if (slot.name == readerName && slot.card != nullptr) {
                ++counters.connects;
                if (connectFault) {
                    if (const auto code = connectFault()) {
                        throw CAException(*code, "virtual reader", 5);
                    }
                }
                auto connection =
                    std::make_unique<VirtualConnection>(*slot.card, counters, override, interfere);
                connection->resetting = resetting;
                return connection;
            }
        }
        throw CAException(0x8010000C, "virtual reader", 3);  // no smart card
    }

    std::vector<ReaderSlot> slots;
    std::optional<std::uint32_t> listError;
    AnswerOverride override;
    InterferenceHook interfere;
    // A service result instead of a connection (for example the card not yet powered again).
    std::function<std::optional<std::uint32_t>()> connectFault;
    std::function<bool()> resetting;  // handed to each connection
    Counters counters;
};

}  // namespace login_testing
