#pragma once
// Every port a program uses, obtained once at start-up (or built by a test) and passed down.

#include "platform/drives.h"
#include "platform/filesystem.h"
#include "platform/hid.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/usb.h"

namespace vivev::platform {

class INamedObjects;  // platform/named_objects.h
class IDrivePlaces;   // platform/places.h

struct Host {
    ISystem& system;
    IDrives& drives;
    IHid& hid;
    IUsbHubs& usbHubs;
    IDeviceNodes& deviceNodes;
    IRegistry& registry;
    IFileSystem& fileSystem;
    INamedObjects* namedObjects = nullptr;  // set by programs that take cross-process locks
    IDrivePlaces* drivePlaces = nullptr;    // set by machines that name device nodes
};

}  // namespace vivev::platform
