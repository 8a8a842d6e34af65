#pragma once
// The shell's user actions carried out to completion, with every message they show going through
// the prompt layer. The Qt pages call these and only update their widgets around them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"
#include "platform/system.h"
#include "ui/logic/shell_ports.h"

namespace vivev::ui {

// Shows the program as busy (the wait cursor) while the device works: called with true before the
// work and with false after it, also when it fails.
using BusyHook = std::function<void(bool busy)>;

// --- Main window -------------------------------------------------------------------------------

enum class RefreshStatus {
    Ok,
    ApiFailure  // string 204 was shown; the program ends
};

// Rebuilds `list` from the attached tokens. An API failure shows 204; any other failure ends the
// enumeration and keeps the tokens read so far.
RefreshStatus RefreshDeviceList(IShellDevice& device, std::vector<TokenFacts>& list);

// --- Pages' partition views --------------------------------------------------------------------

// Free space of a drive root in MiB; nothing when the query fails.
std::optional<std::string> FreeSpaceOfDrive(platform::IFileSystem& fs, char letter);
// The volume label of a drive root (UTF-8); empty when it cannot be read.
std::string VolumeLabelOfDrive(platform::IFileSystem& fs, char letter);
// Starts the file manager on the drive; shows 275 when it cannot.
bool OpenDriveInFileManager(platform::IFileSystem& fs, char letter);

// --- Flash page --------------------------------------------------------------------------------

enum class FormatOutcome { Cancelled, LabelRefused, Failed, Done };

// Warns with 281, formats with the label encoded in code page 866, waits 5 s for the system to see
// the new volume. Failures show 293 (label) or 282.
FormatOutcome FormatFlashPartition(IShellDevice& device, platform::ISystem& system, char letter,
                                   std::u16string_view label, const BusyHook& busy = {});

inline constexpr std::uint32_t kAfterFormatWaitMs = 5000;

// --- CD-ROM page -------------------------------------------------------------------------------

// Progress of an image write, reported on the caller's thread between chunks.
class IIsoProgress {
public:
    virtual ~IIsoProgress() = default;
    virtual void Begin(std::uint64_t totalBytes) = 0;
    virtual void Advance(std::uint64_t doneBytes, std::uint64_t totalBytes) = 0;
    virtual void End() = 0;
};

// The administrator check with its messages; true when the operation may go on.
bool RunAdminCheck(IAdminCheck& check, CdOperation operation);

// Writes a chosen ISO image into the CD-ROM partition. True when 206 was shown.
bool LoadIsoImage(IShellDevice& device, IAdminCheck& check, IImageFiles& files, IIsoProgress& progress,
                  char cdLetter);

// Resizes the CD-ROM partition to `newSizeMiB`. True when 201 was shown.
bool ResizeCdPartition(IShellDevice& device, IAdminCheck& check, char cdLetter, std::int32_t newSizeMiB,
                       const BusyHook& busy = {});

}  // namespace vivev::ui
