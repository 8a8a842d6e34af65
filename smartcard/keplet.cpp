#include "smartcard/keplet.h"

#include <memory>

#include "libapdu/atr_table.h"
#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"

namespace {
constexpr const char* kUnit = R"(.\Keplet)";
constexpr std::uint32_t kNoAppletLine = 80;
constexpr std::uint32_t kNotOpenLine = 101;
}  // namespace

CKeplet::CKeplet(IReaderSource& readers_) : readers(readers_) {}

CKeplet::~CKeplet() {
    Close();
}

void CKeplet::ListTokenReaders(std::vector<std::u16string>& names) {
    names.clear();
    for (const ReaderState& reader : readers.ListReaders()) {
        if (!reader.cardPresent) {
            continue;
        }
        // One connection per reader, closed again before the next.
        std::unique_ptr<ISCardConnection> connection = readers.Connect(reader.name);
        if (libapdu::IsKnownAtr(connection->GetAtr())) {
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
    for (std::uint16_t kind : kKinds) {
        try {
            fresh->SelectApplet(kind);
            kinds.push_back(kind);
            break;
        } catch (const std::exception&) {
            // Not this applet; try the next kind.
        }
    }
    if (kinds.empty()) {
        throw CAException(0xFFFF, kUnit, kNoAppletLine);
    }
    token = std::move(fresh);
    sender = borrowed;
    selectedKinds = std::move(kinds);
    currentKind = selectedKinds.front();
    readerName = reader;
}

void CKeplet::LoginAdmin(const std::u16string& pin) {
    if (!token) {
        throw libapdu::CSCardException(libapdu::LibCode::NotSupported, kUnit, kNotOpenLine);
    }
    libapdu::IAppPin& facet = token->GetPin();
    facet.SelectPin(facet.GetAdminPinId());
    libapdu::Bytes bytes = libapdu::EncodePin(pin, facet.GetPinEncoding());
    libapdu::WipeOnExit wipe(bytes);
    facet.VerifyPin(bytes);
}

libapdu::PinInfo CKeplet::AdminPinInfo() {
    if (!token) {
        throw libapdu::CSCardException(libapdu::LibCode::NotSupported, kUnit, kNotOpenLine);
    }
    libapdu::IAppPin& facet = token->GetPin();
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
