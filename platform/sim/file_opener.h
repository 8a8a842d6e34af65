#pragma once
// Shows the files of a simulated token's volume in the desktop's file manager. The kernel never
// mounts a simulated volume, so the opener copies the volume's used ranges through the token into a
// private image, extracts its files with the standard tools (mtools for FAT, bsdtar for ISO 9660)
// into a read-only folder and starts the file manager on that folder. A read-only extracted copy
// rather than a FUSE mount: it needs no privileges or /dev/fuse, works in containers, and the
// volume is only ever shown, never changed through it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/machine_view/sim_host.h"
#include "platform/machine_view/volume_reader.h"

namespace vivev::platform::sim {

enum class VolumeFormat : std::uint8_t { Fat, Iso9660 };

struct OpenedCopy {
    std::filesystem::path folder;  // the read-only copy the file manager was started on
};

// Reads the volume behind `read` (a device of `deviceBytes` bytes), extracts it into a new
// "vivev-open-XXXXXX" folder under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, and starts the
// file manager ($VIVEV_FILE_MANAGER, else xdg-open) on the copy without waiting for it. `name`
// names the copy's folder (e.g. the drive letter). Any failure on the way is returned and leaves
// nothing behind; success means the file manager process was started.
ErrorCode OpenVolumeCopy(VolumeFormat format, const ReadBytes& read, std::uint64_t deviceBytes,
                         const std::string& name, OpenedCopy* opened = nullptr);

// Makes the machine of `config` show token volumes as extracted copies (OpenVolumeCopy).
void ShowExtractedCopies(MachineConfig& config);

}  // namespace vivev::platform::sim
