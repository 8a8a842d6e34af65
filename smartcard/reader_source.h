#pragma once
// What the administrator login needs from the smart-card service. The PC/SC transport implements it
// for real readers; tests implement it over in-process cards.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "libapdu/isender.h"

namespace vivev::smartcard {

// One reader connection that can also hold the card exclusively against other applications.
class ISCardConnection : public libapdu::ISender {
public:
    // Returns the service's result of the last attempt; never throws.
    virtual std::int32_t BeginTransaction() = 0;
    virtual void EndTransaction() = 0;
    // How many card resets this connection has reconnected after. A reset drops the selected applet
    // and PIN, so an answer got after one says nothing about a sequence begun before it.
    virtual std::uint32_t ResetsSeen() const { return 0; }
};

// Holds the card for this scope, so that another program's commands do not fall between ours (its
// selection would leave the card on another file). The transaction's results change nothing: the
// commands are sent either way, and the card's answers tell what happened.
class CardTransaction {
public:
    explicit CardTransaction(ISCardConnection& connection_) : connection(connection_) {
        connection.BeginTransaction();
    }
    ~CardTransaction() {
        try {
            connection.EndTransaction();
        } catch (const std::exception&) {
            // The card or the service went away after the last answer; the answers stand.
        }
    }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

private:
    ISCardConnection& connection;
};

// One enumerated reader.
struct ReaderState {
    std::u16string name;
    bool cardPresent = false;
};

class IReaderSource {
public:
    virtual ~IReaderSource() = default;

    // Snapshot of the readers, in the service's order. Throws CAException (for example 0x8010002E when
    // no reader is usable, or the service's own error when it is not running).
    virtual std::vector<ReaderState> ListReaders() = 0;

    // Connects to the card in the reader; throws CAException on failure. The connection is open for as
    // long as the returned object lives.
    virtual std::unique_ptr<ISCardConnection> Connect(const std::u16string& readerName) = 0;
};

}  // namespace vivev::smartcard
