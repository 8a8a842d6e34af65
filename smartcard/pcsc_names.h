#pragma once
// The PC/SC calls that carry a reader name, in UTF-16 whatever the system's PC/SC takes: pcsc-lite
// speaks UTF-8 (pcsc_names_posix.cpp), WinSCard's W functions UTF-16 (pcsc_names_win32.cpp; its
// narrow functions would pass the name through the ANSI code page and mangle what it cannot hold).

#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vivev::smartcard::pcsc_names {

// Which of the listing's steps failed.
enum class ListStep { Size, Buffer, List };

// The reader names the service lists (SCardListReaders: once for the size, once for the names).
// SCARD_S_SUCCESS, or the failing result with `failed` set (Buffer: out of memory).
LONG ListReaders(SCARDCONTEXT context, std::vector<std::u16string>& names, ListStep& failed);

// SCardConnect to the named reader.
LONG Connect(SCARDCONTEXT context, const std::u16string& reader, DWORD share, DWORD preferred,
             SCARDHANDLE* card, DWORD* active);

// The reader's state now (SCardGetStatusChange with no wait, from an unaware state).
struct ReaderStatus {
    DWORD eventState = 0;
    std::vector<std::uint8_t> atr;
};
LONG GetStatus(SCARDCONTEXT context, const std::u16string& reader, ReaderStatus& status);

}  // namespace vivev::smartcard::pcsc_names
