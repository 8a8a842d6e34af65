#pragma once
// Finds the readers that hold a card of the product line, opens the token on one of them and checks
// its administrator PIN.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libapdu/exceptions.h"
#include "libapdu/ext.h"
#include "libapdu/token.h"
#include "smartcard/reader_source.h"

namespace vivev::smartcard {

// The service's result when the card was reset under a connection, and when it was taken out.
inline constexpr std::uint32_t kCardResetCode = 0x80100068;
inline constexpr std::uint32_t kCardRemovedCode = 0x80100069;

// The most PIN bytes one command can carry to the card: its data length is one byte.
inline constexpr std::size_t kMaxPinBytes = 255;

// A PIN LoginAdmin refuses before anything reaches the card, so no try is spent.
class CPinNotSendable : public CAException {
public:
    enum class Reason {
        TooLong,       // more bytes than kMaxPinBytes once encoded
        NotEncodable,  // the card's encoding (the locale's code page for some applets) has no such character
    };
    CPinNotSendable(Reason reason_, std::uint32_t line_);
    Reason reason;
};

class CKeplet {
public:
    // The applet kinds Connect tries, in order.
    static constexpr std::uint16_t kKinds[] = {static_cast<std::uint16_t>(libapdu::AppletKind::Tolvar)};

    explicit CKeplet(IReaderSource& readers);
    virtual ~CKeplet();
    CKeplet(const CKeplet&) = delete;
    CKeplet& operator=(const CKeplet&) = delete;

    // Fills names with the readers whose card has a known answer-to-reset. Listing and connection
    // failures throw CAException.
    void ListTokenReaders(std::vector<std::u16string>& names);
    // Whether the last listing met a present card without an ATR: another program was resetting it,
    // so an empty list is no proof that no token is there.
    bool ResetWhileListing() const { return resetWhileListing; }

    // Opens a token on the reader and selects its applet, holding the card against other programs for
    // the selection's commands. Throws CAException (0xFFFF when no known applet answers, the service's
    // result when the service failed, kCardResetCode when the card was reset while it was asked); the
    // token held before stays open then.
    void Connect(const std::u16string& reader);

    // Checks the administrator PIN on the open token; throws CAException on any refusal (low 16 bits
    // 0x6300 wrong PIN, 0x6983 blocked; kCardResetCode when the card was reset during the check, whose
    // answers then say nothing), CPinNotSendable before sending a PIN the card cannot take.
    void LoginAdmin(const std::u16string& pin);

    // The administrator PIN's tries left and allowed, read from the card's description of the PIN:
    // nothing is presented, so no try is spent. Throws CAException like LoginAdmin.
    libapdu::PinInfo AdminPinInfo();

    // Releases the token and its connection.
    void Close();

    // Whether the card was reset since the applet was selected (by any call, the caller's transaction
    // included): the selection is gone then.
    bool ResetSinceConnect() const;

    // The open token's connection, for the caller's transaction around LoginAdmin; null when closed.
    ISCardConnection* Sender() const { return sender; }
    const std::u16string& ReaderName() const { return readerName; }
    std::uint16_t CurrentKind() const { return currentKind; }

private:
    IReaderSource& readers;
    ext::shared_ptr<libapdu::IToken> token;
    ISCardConnection* sender = nullptr;  // owned by the token
    std::vector<std::uint16_t> selectedKinds;
    std::u16string readerName;
    std::uint16_t currentKind = 0;
    std::uint32_t resetsAtConnect = 0;
    bool resetWhileListing = false;  // the connection's resets when the applet was selected
};

}  // namespace vivev::smartcard
