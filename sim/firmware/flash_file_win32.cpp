/*
 * Implements FlashFile on Windows, with the HANDLE kept as an integer in handle_. open converts
 * the UTF-8 path to UTF-16; an empty path gets a fresh temporary name and is opened
 * delete-on-close, so the system removes the file. Every open marks the file sparse where
 * possible. Reads and writes pass their 64-bit offset in an OVERLAPPED on a synchronous handle and
 * are split into pieces of at most 1 GiB, because ReadFile and WriteFile take DWORD counts.
 * punchHole zeroes a range with FSCTL_SET_ZERO_DATA, which frees the range on a sparse file.
 */
#include <windows.h>
// windows.h first: winioctl.h uses its types.
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "sim/firmware/flash_file.h"

namespace vivev::sim {
namespace {

// The default argument is evaluated at the call, so callers must call fail before any other API
// call. Pass error explicitly when it was already captured.
[[noreturn]] void fail(const std::string& what, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

std::string Narrow(const std::wstring& wide) {
    // The first call, with no output buffer, returns the needed length. If the conversion fails, n
    // is 0, std::max keeps the size non-negative and the result is empty.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring Widen(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

HANDLE native(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Splits the offset into two DWORD halves; for example, 0x100000200 gives Offset 0x200 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// 1 GiB per call fits in a DWORD byte count.
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

void FlashFile::open(std::string& path) {
    std::wstring file = Widen(path);
    // OPEN_ALWAYS opens an existing file or creates a new one.
    DWORD disposition = OPEN_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (path.empty()) {
        // A fresh name in the user's temporary folder, which only that user can read; the system
        // removes the file when its handle closes.
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH];
        // GetTempPathW returns the length without the terminator, or the size it would need if the
        // buffer is too small, hence the n > MAX_PATH check. GetTempFileNameW with 0 creates an
        // empty uniquely named file, which is why TRUNCATE_EXISTING is used to open it.
        const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
        if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"vvf", 0, name) == 0) {
            fail("create temporary flash file");
        }
        file = name;
        disposition = TRUNCATE_EXISTING;
        flags |= FILE_FLAG_DELETE_ON_CLOSE;
    }
    // Share mode 0: no other handle can open the file while this one is open.
    HANDLE h =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("open flash file " + Narrow(file));
    }
    // Sparse where the file system allows, so a large flash costs only what is written.
    DWORD returned = 0;
    // The result is ignored; on a file system without sparse support the file stays fully
    // allocated.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    // Reports the name actually opened, such as the generated temporary name, back in UTF-8.
    path = Narrow(file);
}

std::uint64_t FlashFile::size() const {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(native(handle_), &length)) {
        fail("look at flash file", GetLastError());
    }
    return static_cast<std::uint64_t>(length.QuadPart);
}

void FlashFile::close() noexcept {
    // Closing the handle also deletes a delete-on-close temporary file; resetting to -1 makes
    // later calls do nothing.
    if (handle_ != -1) {
        CloseHandle(native(handle_));
        handle_ = -1;
    }
}

void FlashFile::readAt(std::uint8_t* p, std::size_t n, std::uint64_t offset) const {
    while (n > 0) {
        OVERLAPPED o = at(offset);
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min(n, kMaxPiece));
        // A read at or past the end can fail with ERROR_HANDLE_EOF; it is treated as zero bytes
        // read, like pread returning 0.
        if (!ReadFile(native(handle_), p, piece, &got, &o)) {
            const DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF) {
                fail("flash read", error);
            }
            got = 0;
        }
        if (got == 0) {  // past the end of a short file: erased flash reads as zero
            std::memset(p, 0, n);
            return;
        }
        p += got;
        n -= got;
        offset += got;
    }
}

void FlashFile::writeAt(const std::uint8_t* p, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        OVERLAPPED o = at(offset);
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min(n, kMaxPiece));
        // A write that reports 0 bytes is treated as a failure, which also keeps the loop from
        // running forever.
        if (!WriteFile(native(handle_), p, piece, &put, &o) || put == 0) {
            fail("flash write");
        }
        p += put;
        n -= put;
        offset += put;
    }
}

void FlashFile::resize(std::uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    // Moves the end of file: growing adds bytes that read as zero, and shrinking discards the
    // tail.
    if (!SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        fail("size flash file");
    }
}

bool FlashFile::punchHole(std::uint64_t offset, std::uint64_t n) noexcept {
    FILE_ZERO_DATA_INFORMATION range{};
    range.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    // BeyondFinalZero is exclusive, so the range is [offset, offset + n).
    range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + n);
    DWORD returned = 0;
    return DeviceIoControl(native(handle_), FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned,
                           nullptr) != FALSE;
}

}  // namespace vivev::sim
