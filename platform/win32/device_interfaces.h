#pragma once
// The present device interfaces of a class, through SetupAPI: shared by the HID and the storage
// enumerations.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/usb.h"

namespace vivev::platform::win32 {

struct FoundInterface {
    std::string path;  // UTF-8
    DevNode node = 0;
};

std::vector<FoundInterface> PresentInterfaces(const GUID& interfaceClass);

}  // namespace vivev::platform::win32
