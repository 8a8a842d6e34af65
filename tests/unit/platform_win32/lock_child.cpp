// The other process of the lock tests: takes a lock, says so through a named event, then holds
// it until told to let go (or until it is killed).
//
//   lock_child hold-base   <suffix> <mutex name> <ready event> <go event>
//   lock_child hold-device <suffix> <letter>     <ready event> <go event>
//   lock_child wait-device <suffix> <letter>     <ready event>

#include <windows.h>

#include <string>

#include "platform/win32/win32_host.h"
#include "smartcard/base_lockable.h"
#include "smartcard/device_lockable.h"

using namespace vivev::smartcard;

namespace {

HANDLE Event(const char* name) {
    const std::string n(name);
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, std::wstring(n.begin(), n.end()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const std::string mode = argv[1];
    vivev::platform::win32::Win32NamedObjects objects(argv[2]);
    vivev::platform::win32::Win32System system;
    const LockPorts ports{objects, system};
    HANDLE ready = Event(argv[4]);
    HANDLE go = argc > 5 ? Event(argv[5]) : nullptr;
    if (ready == nullptr) {
        return 3;
    }
    try {
        if (mode == "hold-base" && go != nullptr) {
            CBaseLockable lock(ports);
            lock.Create(argv[3], vivev::platform::kInfiniteWait);
            lock.Lock();
            SetEvent(ready);
            WaitForSingleObject(go, INFINITE);
            lock.Unlock();
            return 0;
        }
        if (mode == "hold-device" && go != nullptr) {
            CDeviceLockable lock(argv[3][0], ports);
            lock.Lock();
            SetEvent(ready);
            WaitForSingleObject(go, INFINITE);
            lock.Unlock();
            return 0;
        }
        if (mode == "wait-device") {
            CDeviceLockable lock(argv[3][0], ports);
            SetEvent(ready);
            lock.Lock();  // the test holds the word as another program would, and kills us here
            lock.Unlock();
            return 0;
        }
    } catch (...) {
        return 99;
    }
    return 2;
}
