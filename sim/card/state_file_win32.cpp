/*
 * Writes the state text to a temporary file named with the process id, then moves it over the
 * target with MoveFileExW. The text is written in pieces and flushed before the move. On any
 * failure the temporary file is deleted and CardStateError is thrown with the numeric Windows
 * error.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "sim/card/state_file.h"
#include "sim/card/virtual_card.h"

namespace vivev::sim {

namespace {

// Being noreturn lets the error branches below end in Fail without a return.
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, DWORD error) {
    throw CardStateError(what + " " + path.string() + ": Windows error " + std::to_string(error));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
    auto tmp = path;
    tmp += ".tmp." + std::to_string(GetCurrentProcessId());
    HANDLE file =
        CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("cannot create", tmp, GetLastError());
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // WriteFile takes a DWORD length, so each call is capped at 1 MiB (1u << 20). For example,
        // a 3 MiB text takes three calls.
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, piece, &written, nullptr) || written == 0) {
            // The error is read before CloseHandle and DeleteFileW can replace it.
            const DWORD error = GetLastError();
            CloseHandle(file);
            DeleteFileW(tmp.c_str());
            Fail("cannot write", tmp, error);
        }
        done += written;
    }
    const BOOL flushed = FlushFileBuffers(file);
    // The error is captured before CloseHandle. The handle is closed in both outcomes, before the
    // delete or the move.
    const DWORD flushError = GetLastError();
    CloseHandle(file);
    if (!flushed) {
        DeleteFileW(tmp.c_str());
        Fail("cannot flush", tmp, flushError);
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(tmp.c_str());
        Fail("cannot replace", path, error);
    }
}

}  // namespace vivev::sim
