#pragma once
// Read-only access to the machine's device registry.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vivev::platform {

enum class RegistryRoot : std::uint8_t { LocalMachine };

class IRegistry {
public:
    virtual ~IRegistry() = default;

    // subKey uses backslashes, e.g. "SYSTEM\CurrentControlSet\Services\Disk\Enum".
    // Missing key: file not found.
    virtual ErrorCode openKey(RegistryRoot root, std::string_view subKey, Handle& out) = 0;
    virtual void closeKey(Handle key) = 0;

    // Name of the index-th subkey; no more items past the last one.
    virtual ErrorCode enumSubKey(Handle key, std::uint32_t index, std::string& name) = 0;

    // Missing value: file not found; a value of another type: unsupported type.
    virtual ErrorCode readString(Handle key, std::string_view valueName, std::string& out) = 0;
    virtual ErrorCode readNumber(Handle key, std::string_view valueName, std::uint32_t& out) = 0;
    virtual ErrorCode readBinary(Handle key, std::string_view valueName, std::vector<std::uint8_t>& out) = 0;
};

}  // namespace vivev::platform
