#include "smartcard/keplet.h"

#include <memory>

#include "libapdu/atr_table.h"
#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"

namespace vivev::smartcard {

namespace {
constexpr const char* kUnit = R"(.\Keplet)";
constexpr std::uint32_t kNoAppletLine = 80;
constexpr std::uint32_t kNotOpenLine = 101;
constexpr std::uint32_t kResetLine = 110;
// The smart-card service's results (0x8010xxxx), as opposed to the token library's codes.
constexpr std::uint32_t kServiceCodeMask = 0xFFFF0000;
constexpr std::uint32_t kServiceCodeBase = 0x80100000;
constexpr std::uint32_t kPinTooLongLine = 120;
constexpr std::uint32_t kPinNotEncodableLine = 121;
}  // namespace

CPinNotSendable::CPinNotSendable(Reason reason_, std::uint32_t line_)
    : CAException(static_cast<std::uint32_t>(libapdu::kLibraryCodeBase |
                                             static_cast<std::uint32_t>(libapdu::LibCode::WrongPinLength)),
                  kUnit, line_),
      reason(reason_) {}

CKeplet::CKeplet(IReaderSource& readers_) : readers(readers_) {}

CKeplet::~CKeplet() {
    Close();
}

void CKeplet::ListTokenReaders(std::vector<std::u16string>& names) {
    names.clear();
    resetWhileListing = false;
    for (const ReaderState& reader : readers.ListReaders()) {
        if (!reader.cardPresent) {
            continue;
        }
        // One connection per reader, closed again before the next.
        std::unique_ptr<ISCardConnection> connection = readers.Connect(reader.name);
        const libapdu::Bytes atr = connection->GetAtr();
        if (atr.empty()) {
            // A present card without an ATR is being reset by another program: no verdict on it.
            resetWhileListing = true;
            continue;
        }
        if (libapdu::IsKnownAtr(atr)) {
            names.push_back(reader.name);
        }
    }
}

void CKeplet::Connect(const std::u16string& reader) {
    std::unique_ptr<ISCardConnection> connection = readers.Connect(reader);
    ISCardConnection* borrowed = connection.get();
    ext::shared_ptr<libapdu::IToken> fresh(libapdu::CreateToken(std::move(connection)));

    // Each connection is judged on its own: kinds selected on an earlier reader do not count here, and
    // a reader without a known applet does not displace the token already open.
    std::vector<std::uint16_t> kinds;
    std::uint32_t serviceError = 0;
    {
        // The selection is several commands; another program's session begun between them would
        // make the applet look missing.
        const CardTransaction held(*borrowed);
        for (std::uint16_t kind : kKinds) {
            try {
                fresh->SelectApplet(kind);
                kinds.push_back(kind);
                break;
            } catch (const CAException& e) {
                // Not this applet; try the next kind. The service's own failures are kept: they say
                // nothing about the applet.
                if ((e.code & kServiceCodeMask) == kServiceCodeBase) {
                    serviceError = e.code;
                }
            } catch (const std::exception&) {
            }
        }
    }
    if (kinds.empty()) {
        // A reset in the middle of the selection dropped it: the card may well hold the applet.
        if (borrowed->ResetsSeen() > 0) {
            throw CAException(kCardResetCode, kUnit, kResetLine);
        }
        throw CAException(serviceError != 0 ? serviceError : 0xFFFF, kUnit, kNoAppletLine);
    }
    token = std::move(fresh);
    sender = borrowed;
    selectedKinds = std::move(kinds);
    currentKind = selectedKinds.front();
    readerName = reader;
    resetsAtConnect = borrowed->ResetsSeen();
}

bool CKeplet::ResetSinceConnect() const {
    return sender != nullptr && sender->ResetsSeen() != resetsAtConnect;
}

void CKeplet::LoginAdmin(const std::u16string& pin) {
    if (!token) {
        throw libapdu::CSCardException(libapdu::LibCode::NotSupported, kUnit, kNotOpenLine);
    }
    libapdu::IAppPin& facet = token->GetPin();
    // Judged before the card is addressed, so a PIN that cannot be sent spends no try.
    libapdu::Bytes bytes;
    libapdu::WipeOnExit wipe(bytes);
    try {
        bytes = libapdu::EncodePin(pin, facet.GetPinEncoding());
    } catch (const libapdu::CSCardException& e) {
        if (e.GetCode() != static_cast<std::uint16_t>(libapdu::LibCode::MalformedData)) {
            throw;
        }
        throw CPinNotSendable(CPinNotSendable::Reason::NotEncodable, kPinNotEncodableLine);
    }
    if (bytes.size() > kMaxPinBytes) {
        throw CPinNotSendable(CPinNotSendable::Reason::TooLong, kPinTooLongLine);
    }
    // A reset since the selection (also one met by the caller's BeginTransaction) leaves the card
    // without the applet: its answers are no verdict on the PIN.
    const auto throwIfReset = [&] {
        if (ResetSinceConnect()) {
            throw CAException(kCardResetCode, kUnit, kResetLine);
        }
    };
    throwIfReset();
    try {
        facet.SelectPin(facet.GetAdminPinId());
        facet.VerifyPin(bytes);
    } catch (const std::exception&) {
        throwIfReset();
        throw;
    }
    throwIfReset();
}

libapdu::PinInfo CKeplet::AdminPinInfo() {
    if (!token) {
        throw libapdu::CSCardException(libapdu::LibCode::NotSupported, kUnit, kNotOpenLine);
    }
    libapdu::IAppPin& facet = token->GetPin();
    const CardTransaction held(*sender);
    facet.SelectPin(facet.GetAdminPinId());
    return facet.GetPinInfo();
}

void CKeplet::Close() {
    if (token) {
        sender = nullptr;
        token.reset();
        readerName.clear();
    }
}

}  // namespace vivev::smartcard
