/*
 * Reads the registry behind the registry port: opening a key under HKEY_LOCAL_MACHINE, enumerating
 * its subkeys and reading string, number and binary values. Key handles travel as port handles
 * holding the HKEY, turned back by Key; every value read goes through Query, which grows its
 * buffer until the value fits, and each reader then checks the stored type. Registry status codes
 * are returned as error codes unchanged.
 */
#include <vector>

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// Inverse of the conversion at the end of openKey.
HKEY Key(Handle h) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(h.value));
}

// Reads a value of any type; ERROR_MORE_DATA is answered by growing the buffer.
LONG Query(Handle key, std::string_view valueName, DWORD& type, std::vector<BYTE>& data) {
    const std::wstring name = Wide(valueName);
    // Starts at 256 bytes; on ERROR_MORE_DATA the call reports the size it needs, so a 1000-byte
    // value succeeds on the second try. If no larger size is reported the buffer doubles; after
    // four tries ERROR_MORE_DATA is returned, which covers a value that keeps growing between
    // calls.
    DWORD size = 256;
    for (int attempt = 0; attempt < 4; ++attempt) {
        data.resize(size);
        DWORD got = size;
        const LONG rc = RegQueryValueExW(Key(key), name.c_str(), nullptr, &type, data.data(), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got > size ? got : size * 2;
            continue;
        }
        if (rc == ERROR_SUCCESS) {
            // Trim to the bytes actually stored.
            data.resize(got);
        }
        return rc;
    }
    return ERROR_MORE_DATA;
}

}  // namespace

ErrorCode Win32Registry::openKey(RegistryRoot root, std::string_view subKey, Handle& out) {
    // Reset first so a failed open leaves an invalid handle.
    out = kInvalidHandle;
    HKEY base = HKEY_LOCAL_MACHINE;
    switch (root) {
        case RegistryRoot::LocalMachine:
            base = HKEY_LOCAL_MACHINE;
            break;
    }
    HKEY key = nullptr;
    // Opened read-only.
    const LONG rc = RegOpenKeyExW(base, Wide(subKey).c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(rc);
    }
    out = Handle{reinterpret_cast<std::uintptr_t>(key)};
    return err::kSuccess;
}

void Win32Registry::closeKey(Handle key) {
    if (key.valid()) {
        RegCloseKey(Key(key));
    }
}

ErrorCode Win32Registry::enumSubKey(Handle key, std::uint32_t index, std::string& name) {
    wchar_t buffer[256];  // the longest key name the registry allows is 255 characters
    // In: buffer size in characters; out: name length without the terminator. An index past the
    // last subkey returns ERROR_NO_MORE_ITEMS, which ends a loop counting up from 0.
    DWORD length = 256;
    const LONG rc = RegEnumKeyExW(Key(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(rc);
    }
    name = Utf8(std::wstring_view(buffer, length));
    return err::kSuccess;
}

ErrorCode Win32Registry::readString(Handle key, std::string_view valueName, std::string& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG rc = Query(key, valueName, type, data);
    if (rc != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(rc);
    }
    // REG_EXPAND_SZ is accepted but returned as stored, without expanding variables.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return err::kUnsupportedType;
    }
    // Whole wide characters only; an odd final byte is dropped. A stored "ab" with its terminator
    // is 6 bytes, 3 characters, then trimmed to "ab".
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
              reinterpret_cast<BYTE*>(text.data()));
    // A stored string may or may not end with its terminator.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    out = Utf8(text);
    return err::kSuccess;
}

ErrorCode Win32Registry::readNumber(Handle key, std::string_view valueName, std::uint32_t& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG rc = Query(key, valueName, type, data);
    if (rc != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(rc);
    }
    // Exactly four bytes of REG_DWORD; other numeric types, including big-endian DWORD and QWORD,
    // are rejected.
    if (type != REG_DWORD || data.size() != sizeof(std::uint32_t)) {
        return err::kUnsupportedType;
    }
    // Assembled little-endian: bytes 10 27 00 00 (hex) give 10000.
    out = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
          (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    return err::kSuccess;
}

ErrorCode Win32Registry::readBinary(Handle key, std::string_view valueName, std::vector<std::uint8_t>& out) {
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG rc = Query(key, valueName, type, data);
    if (rc != ERROR_SUCCESS) {
        return static_cast<ErrorCode>(rc);
    }
    if (type != REG_BINARY) {
        return err::kUnsupportedType;
    }
    out.assign(data.begin(), data.end());
    return err::kSuccess;
}

}  // namespace vivev::platform::win32
