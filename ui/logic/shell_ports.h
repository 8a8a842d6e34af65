#pragma once
// What the desktop shell needs from below, as small interfaces: the flash-controller wrapper's
// operations, the administrator check, and ISO image files. The program binds them to the real
// wrapper, smart-card login and files; tests bind them to simulated or scripted ones.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/logic/cd_logic.h"
#include "ui/logic/main_window_logic.h"

namespace vivev::ui {

inline constexpr std::size_t kDeviceInfoBytes = 268;

// One listed token with the facts the pages show.
struct TokenFacts {
    TokenLetters letters;
    std::array<std::uint8_t, kDeviceInfoBytes> info{};
    std::uint32_t currentInterface = 0;
    std::uint32_t defaultInterface = 0;
    std::uint32_t vid = 1;
    std::uint32_t pid = 1;
};

// An image being written into one CD-ROM partition, block run by block run. The partition's token is
// opened once for the whole image, not once per run.
class ICdImageWriter {
public:
    virtual ~ICdImageWriter() = default;
    // Writes `blockCount` 2048-byte blocks from `data` at block `startBlock`.
    virtual void WriteBlocks(std::uint32_t startBlock, std::uint32_t blockCount,
                             const std::uint8_t* data) = 0;
};

// The wrapper's operations as the shell calls them. Every API failure throws
// device::CPhiException; the changing operations take and release the drive's device lock.
class IShellDevice {
public:
    virtual ~IShellDevice() = default;

    virtual void Initialize() = 0;
    virtual void Close() = 0;
    virtual std::vector<TokenLetters> ListTokenDrives() = 0;
    // GetInfo, GetInterface and GetVidPid of one listed token, in that order, into `token`.
    virtual void ReadFacts(TokenFacts& token) = 0;

    // Formats the flash partition under its device lock. `label` is the encoded label, at most
    // kLabelBufferBytes long, zero-filled; `labelLength` 0 means no label.
    virtual void FormatPartition(char flashLetter, std::span<const char> label,
                                 std::uint32_t labelLength) = 0;
    // Resizes the CD-ROM partition under its device lock; `sectors` counts 512-byte sectors.
    virtual void ResizeCd(char cdLetter, std::uint32_t sectors) = 0;
    // The CD-ROM partition's size in 512-byte sectors (its device-information record).
    virtual std::uint32_t CdCapacity(char cdLetter) = 0;
    // A writer for the CD-ROM partition `cdLetter`, valid until it is destroyed.
    virtual std::unique_ptr<ICdImageWriter> OpenCdWriter(char cdLetter) = 0;
    virtual void CdMediaChanged(char cdLetter) = 0;
};

// Proves that exactly one token is attached and that the user knows its administrator PIN.
// `askPin` shows the PIN dialog and returns the PIN, or nothing when the user cancelled.
class IAdminCheck {
public:
    virtual ~IAdminCheck() = default;
    virtual AdminOutcome Run(const std::function<std::optional<std::u16string>()>& askPin) = 0;
};

// A read fault of an image file (not its end).
class ImageReadError : public std::exception {
public:
    const char* what() const noexcept override { return "image read error"; }
};

class IImageReader {
public:
    virtual ~IImageReader() = default;
    // Reads up to `size` bytes and returns the count; fewer means the end of the file was reached.
    // Throws ImageReadError on a read fault.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t size) = 0;
};

class IImageFiles {
public:
    virtual ~IImageFiles() = default;
    // The full size of the file, or nothing when it cannot be found out.
    virtual std::optional<std::uint64_t> Size(const std::string& pathUtf8) = 0;
    // An open reader, or null when the file cannot be opened for reading.
    virtual std::unique_ptr<IImageReader> Open(const std::string& pathUtf8) = 0;
};

// Files of the local file system, read with the standard library.
class StdImageFiles final : public IImageFiles {
public:
    std::optional<std::uint64_t> Size(const std::string& pathUtf8) override;
    std::unique_ptr<IImageReader> Open(const std::string& pathUtf8) override;
};

}  // namespace vivev::ui
