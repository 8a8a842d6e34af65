/*
 * Builds the host from references to each member port; the members exist first because they are
 * declared before host_.
 */
#include "platform/win32/win32_host.h"

namespace vivev::platform::win32 {

Win32Host::Win32Host()
    : host_{system_, drives_, hid_, usbHubs_, deviceNodes_, registry_, fileSystem_, &namedObjects_} {}

}  // namespace vivev::platform::win32
