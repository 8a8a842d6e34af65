#pragma once
// File-system services of the desktop side: space and label of a drive root, the size of a file,
// and opening a root in the system's file manager. Paths are UTF-16 like the rest of the user
// interface's strings.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace vivev::platform {

struct DiskSpace {
    std::uint64_t freeBytesAvailable = 0;  // to this user
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFreeBytes = 0;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // rootPath is a drive root such as u"F:\".
    virtual ErrorCode diskFreeSpace(std::u16string_view rootPath, DiskSpace& out) = 0;
    virtual ErrorCode volumeLabel(std::u16string_view rootPath, std::u16string& out) = 0;
    virtual ErrorCode fileSize(std::u16string_view path, std::uint64_t& out) = 0;
    // Starts the file manager on rootPath and does not wait for it.
    virtual ErrorCode startFileManager(std::u16string_view rootPath) = 0;
};

}  // namespace vivev::platform
