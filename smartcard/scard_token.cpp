/*
 * Implements the PC/SC transport. It has helpers that convert result codes and reader names, a
 * ReaderList that takes a snapshot of the readers and their card presence, and a CSCardSender that
 * owns one context and one card handle. After a card reset the sender reconnects, counts the reset
 * and repeats the call. CPcscReaderSource adapts both to IReaderSource. Each failure goes through
 * Fail, which throws CAException with the converted result, the unit name and the Line of the
 * failing step.
 */
#include "smartcard/scard_token.h"

#include "smartcard/pcsc_names.h"

#include <utf8.h>

#include <algorithm>
#include <iterator>
#include <new>

namespace vivev::smartcard {

namespace scard_token {

namespace {

// Fail never returns, so a switch case that calls it needs no break.
[[noreturn]] void Fail(std::uint32_t code, Line line) {
    throw CAException(code, kUnit, static_cast<std::uint32_t>(line));
}

[[noreturn]] void Fail(LONG result, Line line) {
    Fail(static_cast<std::uint32_t>(ConvertResult(result)), line);
}

}  // namespace

// Taking the low 32 bits first makes pcsc-lite's positive 64-bit 0x80100068 negative, so it is
// kept. A positive system error such as 5 becomes (5 & 0xFFFF) | 0x80070000 = 0x80070005.
std::int32_t ConvertResult(LONG result) {
    auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
    if (value > 0) {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(value) & 0xFFFFu) | 0x80070000u);
    }
    return value;
}

std::u16string FromUtf8(const std::string& s) {
    // A name with bad bytes is still shown and usable as a key; bad sequences become U+FFFD.
    std::string valid;
    // The bytes are repaired before conversion because utf8to16 throws on invalid UTF-8.
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(valid));
    std::u16string out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    try {
        // utf16to8 throws on a lone surrogate. The fallback keeps ASCII and turns every other unit
        // into '?', so 'A' followed by 0xD800 becomes "A?".
        utf8::utf16to8(s.begin(), s.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        // No reader has such a name; the service will say so.
        out.clear();
        for (char16_t c : s) {
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    return out;
}

}  // namespace scard_token

using scard_token::Fail;
using scard_token::Line;

// ReaderList ---------------------------------------------------------------------------------------

ReaderList::ReaderList() {
    // The handle lives in the shared holder, which releases it when the list goes, even if this
    // constructor throws later. Zeroing it on failure keeps the holder from releasing a handle
    // that was never made.
    SCARDCONTEXT& ctx = context.Get();
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
    if (rv != SCARD_S_SUCCESS) {
        ctx = 0;
        Fail(rv, Line::ListContext);
    }
    std::vector<std::u16string> names;
    pcsc_names::ListStep failed = pcsc_names::ListStep::List;
    rv = pcsc_names::ListReaders(ctx, names, failed);
    if (rv != SCARD_S_SUCCESS) {
        // Size and Buffer throw from their own cases; List leaves the switch and throws below with
        // Line::List.
        switch (failed) {
            case pcsc_names::ListStep::Size:
                Fail(rv, Line::ListSize);
            case pcsc_names::ListStep::Buffer:
                Fail(scard_token::kOutOfMemory, Line::ListBuffer);
            case pcsc_names::ListStep::List:
                break;
        }
        Fail(rv, Line::List);
    }
    for (auto& name : names) {
        pcsc_names::ReaderStatus status;
        // If no reader can report its state, the list is empty and the constructor throws
        // kNoReadersAvailable.
        if (pcsc_names::GetStatus(ctx, name, status) != SCARD_S_SUCCESS) {
            continue;  // a reader that cannot say its state is not offered
        }
        ReaderInfo info;
        info.name = std::move(name);
        if (status.eventState & SCARD_STATE_PRESENT) {
            info.cardPresent = 1;
            // pcsc-lite keeps no card database (no SCardListCards): the card name stays empty.
        }
        readers.push_back(std::move(info));
    }
    if (readers.empty()) {
        Fail(scard_token::kNoReadersAvailable, Line::NoReaders);
    }
}

bool ReaderList::Next(ReaderInfo& out) {
    if (index >= readers.size()) {
        return false;
    }
    out = readers[index++];
    return true;
}

// CSCardSender -------------------------------------------------------------------------------------

CSCardSender::CSCardSender(std::u16string readerName_) : readerName(std::move(readerName_)) {
    // scope defaults to user scope; protocol starts as T0|T1, so either is accepted.
    LONG rv = SCardEstablishContext(scope, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        context = 0;
        Fail(rv, Line::SenderContext);
    }
    // protocol is passed as the preferred set and overwritten with the protocol in use.
    rv = pcsc_names::Connect(context, readerName, SCARD_SHARE_SHARED, protocol, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        // The destructor does not run for an object that failed to construct: release here.
        card = 0;
        Release();
        Fail(rv, Line::Connect);
    }
}

CSCardSender::~CSCardSender() {
    Release();
}

// Each handle is zeroed after release, so a second call does nothing.
void CSCardSender::Release() noexcept {
    if (card != 0) {
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        card = 0;
    }
    if (context != 0) {
        SCardReleaseContext(context);
        context = 0;
    }
}

void CSCardSender::HandleReset(LONG result) {
    // Other results return with nothing changed, leaving the caller to act on them.
    if (static_cast<std::uint32_t>(result) != scard_token::kResetCard) {
        return;
    }
    // The reset is counted before the reconnect, so ResetsSeen grows even when the reconnect then
    // throws.
    ++resets;
    DWORD active = 0;
    // SCARD_LEAVE_CARD keeps the card powered; the protocol is stored again because the reconnect
    // reports the one now in use.
    LONG rv = SCardReconnect(card, SCARD_SHARE_SHARED, protocol, SCARD_LEAVE_CARD, &active);
    if (rv != SCARD_S_SUCCESS) {
        Fail(rv, Line::Reconnect);
    }
    protocol = active;
}

void CSCardSender::Transmit(const libapdu::Bytes& command, libapdu::Bytes& response) {
    auto send = [&](DWORD& received) {
        // The response's size on entry is the most bytes accepted, so the caller must size it
        // beforehand.
        received = static_cast<DWORD>(response.size());
        // Any protocol other than T0 is sent with the T1 header.
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        return SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                             response.data(), &received);
    };
    DWORD received = 0;
    LONG rv = send(received);
    // Every failure gets one more send, but a reconnect happens only after a reset. A second
    // failure throws with Line::Transmit.
    if (rv != SCARD_S_SUCCESS) {
        HandleReset(rv);
        rv = send(received);
        if (rv != SCARD_S_SUCCESS) {
            Fail(rv, Line::Transmit);
        }
    }
    response.resize(std::min<std::size_t>(received, response.size()));
}

libapdu::Bytes CSCardSender::GetAtr() {
    pcsc_names::ReaderStatus status;
    // The ATR comes from the reader's status through the context, not through the card handle.
    const LONG rv = pcsc_names::GetStatus(context, readerName, status);
    if (rv != SCARD_S_SUCCESS) {
        Fail(rv, Line::GetAtr);
    }
    return libapdu::Bytes(status.atr.begin(), status.atr.end());
}

void CSCardSender::Control(std::uint32_t code, const libapdu::Bytes& input, libapdu::Bytes& output) {
    auto call = [&](DWORD& returned) {
        returned = 0;
        return SCardControl(card, code, input.data(), static_cast<DWORD>(input.size()), output.data(),
                            static_cast<DWORD>(output.size()), &returned);
    };
    DWORD returned = 0;
    LONG rv = call(returned);
    if (rv != SCARD_S_SUCCESS) {
        HandleReset(rv);
        rv = call(returned);
        if (rv != SCARD_S_SUCCESS) {
            Fail(rv, Line::Control);
        }
    }
    output.resize(std::min<std::size_t>(returned, output.size()));
}

std::int32_t CSCardSender::BeginTransaction() {
    // After a reset there is one reconnect and one more try; that try's result is returned as a
    // 32-bit code.
    LONG rv = SCardBeginTransaction(card);
    if (rv != SCARD_S_SUCCESS) {
        HandleReset(rv);
        rv = SCardBeginTransaction(card);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rv));
}

void CSCardSender::EndTransaction() {
    // Only a reset result leads to a reconnect; any other failure to end the transaction is not
    // reported.
    HandleReset(SCardEndTransaction(card, SCARD_LEAVE_CARD));
}

// CPcscReaderSource --------------------------------------------------------------------------------

std::vector<ReaderState> CPcscReaderSource::ListReaders() {
    // ReaderList throws on any listing failure, and its context is released when it goes out of
    // scope.
    ReaderList list;
    std::vector<ReaderState> out;
    ReaderInfo info;
    while (list.Next(info)) {
        out.push_back({info.name, info.cardPresent != 0});
    }
    return out;
}

std::unique_ptr<ISCardConnection> CPcscReaderSource::Connect(const std::u16string& readerName) {
    // The sender connects in its constructor, so a failure throws here and nothing is returned.
    return std::make_unique<CSCardSender>(readerName);
}

}  // namespace vivev::smartcard
