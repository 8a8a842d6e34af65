#pragma once
// Everything the pages reach below them, handed in by the program (or a test) at start-up.

#include "platform/filesystem.h"
#include "platform/places.h"
#include "platform/system.h"
#include "ui/logic/shell_ports.h"

namespace vivev::ui {

struct ShellContext {
    IShellDevice& device;
    IAdminCheck& adminCheck;
    IImageFiles& imageFiles;
    platform::IFileSystem& fileSystem;
    platform::ISystem& system;
    // Device nodes and mount points, shown as tips beside the letters; null where none are named.
    platform::IDrivePlaces* places = nullptr;
};

// Shows the wait cursor while `busy` is true.
void SetWaitCursor(bool busy);

}  // namespace vivev::ui
