/*
 * Implements the pcsc_names calls on pcsc-lite. It converts UTF-16 reader names to UTF-8 for the
 * service and converts the listed names back. Listing asks the service twice: once for the size
 * and once for the names.
 */
#include <algorithm>
#include <new>

#include "smartcard/pcsc_names.h"
#include "smartcard/scard_token.h"

namespace vivev::smartcard::pcsc_names {

LONG ListReaders(SCARDCONTEXT context, std::vector<std::u16string>& names, ListStep& failed) {
    names.clear();
    DWORD length = 0;
    LONG rv = SCardListReaders(context, nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS) {
        failed = ListStep::Size;
        return rv;
    }
    std::vector<char> buffer;
    try {
        buffer.resize(length + 1, '\0');  // one spare zero: the multi-string ends even if the service errs
    } catch (const std::bad_alloc&) {
        failed = ListStep::Buffer;
        return SCARD_E_NO_MEMORY;
    }
    rv = SCardListReaders(context, nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS) {
        failed = ListStep::List;
        return rv;
    }
    // The walk stops at the length the service reports, at the spare zero, or at an empty name.
    // Example: "A\0B\0\0" with length 5 gives "A" (pos becomes 2), then "B" (pos 4), then stops at
    // the zero at 4.
    const std::size_t end = std::min<std::size_t>(length, buffer.size() - 1);
    for (std::size_t pos = 0; pos < end && buffer[pos] != '\0';) {
        const std::string name(buffer.data() + pos);
        pos += name.size() + 1;
        // FromUtf8 turns bad byte sequences into U+FFFD, so a malformed name still appears in the
        // list.
        names.push_back(scard_token::FromUtf8(name));
    }
    return SCARD_S_SUCCESS;
}

LONG Connect(SCARDCONTEXT context, const std::u16string& reader, DWORD share, DWORD preferred,
             SCARDHANDLE* card, DWORD* active) {
    return SCardConnect(context, scard_token::ToUtf8(reader).c_str(), share, preferred, card, active);
}

LONG GetStatus(SCARDCONTEXT context, const std::u16string& reader, ReaderStatus& status) {
    const std::string name = scard_token::ToUtf8(reader);
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // A timeout of 0 returns at once, and the unaware state makes dwEventState report the reader's
    // present state, not a change.
    const LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    if (rv == SCARD_S_SUCCESS) {
        status.eventState = state.dwEventState;
        // cbAtr is capped at the array's size before copying.
        const std::size_t n = std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr);
        status.atr.assign(state.rgbAtr, state.rgbAtr + n);
    }
    return rv;
}

}  // namespace vivev::smartcard::pcsc_names
