/*
 * Implements the pcsc_names calls on WinSCard's wide functions. Reader names stay UTF-16 all the
 * way: char16_t and wchar_t have the same size there, so the names are only copied unit by unit,
 * never re-encoded. Listing asks the service twice: once for the size and once for the names.
 */
#include <algorithm>
#include <new>

#include "smartcard/pcsc_names.h"

namespace vivev::smartcard::pcsc_names {
namespace {

// wchar_t is UTF-16 on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(const std::u16string& text) {
    // Each char16_t code unit becomes one wchar_t unchanged, so surrogate pairs pass through as
    // they are.
    return std::wstring(text.begin(), text.end());
}

}  // namespace

LONG ListReaders(SCARDCONTEXT context, std::vector<std::u16string>& names, ListStep& failed) {
    names.clear();
    DWORD length = 0;  // in characters
    LONG rv = SCardListReadersW(context, nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS) {
        failed = ListStep::Size;
        return rv;
    }
    std::vector<wchar_t> buffer;
    try {
        buffer.resize(length + 1, L'\0');  // one spare zero: the multi-string ends even if the service errs
    } catch (const std::bad_alloc&) {
        failed = ListStep::Buffer;
        return static_cast<LONG>(SCARD_E_NO_MEMORY);
    }
    rv = SCardListReadersW(context, nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS) {
        failed = ListStep::List;
        return rv;
    }
    // The walk stops at the reported length, at the spare zero, or at the empty name that ends the
    // multi-string. Example: L"A\0B\0\0" with length 5 yields "A" and "B".
    const std::size_t end = std::min<std::size_t>(length, buffer.size() - 1);
    for (std::size_t pos = 0; pos < end && buffer[pos] != L'\0';) {
        const std::wstring name(buffer.data() + pos);
        pos += name.size() + 1;
        // The wide name's units are copied straight into a u16string, with no conversion.
        names.emplace_back(name.begin(), name.end());
    }
    return SCARD_S_SUCCESS;
}

LONG Connect(SCARDCONTEXT context, const std::u16string& reader, DWORD share, DWORD preferred,
             SCARDHANDLE* card, DWORD* active) {
    return SCardConnectW(context, Wide(reader).c_str(), share, preferred, card, active);
}

LONG GetStatus(SCARDCONTEXT context, const std::u16string& reader, ReaderStatus& status) {
    const std::wstring name = Wide(reader);
    SCARD_READERSTATEW state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // A timeout of 0 returns at once, and the unaware state makes dwEventState describe the reader
    // as it is now.
    const LONG rv = SCardGetStatusChangeW(context, 0, &state, 1);
    if (rv == SCARD_S_SUCCESS) {
        status.eventState = state.dwEventState;
        // cbAtr is capped at the array's size before copying.
        const std::size_t n = std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr);
        status.atr.assign(state.rgbAtr, state.rgbAtr + n);
    }
    return rv;
}

}  // namespace vivev::smartcard::pcsc_names
