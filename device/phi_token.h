#pragma once
// CPhiToken: the shell's only road to the flash-controller API. One object per plugged token (three
// letters) or per partition letter; it carries the device lock and the cached device facts, and turns
// every non-zero API result into a CPhiException.

#include <cstdint>
#include <utility>
#include <vector>

#include "device/phi_exception.h"
#include "phi/phi_api.h"
#include "platform/host.h"
#include "smartcard/device_lockable.h"

namespace vivev::device {

struct TokenDriveEntry {
    char deviceLetter = 0;
    char vivevLetter = 0;
    char cdLetter = 0;
};
static_assert(sizeof(TokenDriveEntry) == 3);

using VidPidFilter = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class CPhiToken : public smartcard::CDeviceLockable {
public:
    // Names the lock "UVOHidLock_" + deviceLetter; locks nothing.
    CPhiToken(char deviceLetter, char vivevLetter, char cdLetter);

    // Binds the ports the API and the device locks work through; programs call it once at start-up,
    // before StInitialize. Tests bind a simulated host.
    static void StSetHost(platform::Host& host);
    // Only the lock ports (StSetHost sets them from the host's named objects and system).
    static void StSetLockPorts(const smartcard::LockPorts& ports);
    // Who is told while a lock is being waited for (nullptr: nobody); set after StSetHost.
    static void StSetLockWaitNotice(smartcard::ILockWaitNotice* notice);

    // Opens the API session once per process; true when it was already open.
    static bool StInitialize();
    // Always calls the API; throws only when a session was open and closing it failed.
    static std::int32_t StClose();
    // The plugged tokens' letters; an empty list when no token is plugged.
    static void StGetTokenDrives(const VidPidFilter& filter, std::vector<TokenDriveEntry>& out);

    void GetInfo(PhiDeviceInfo& record);
    std::pair<std::uint32_t, std::uint32_t> GetVidPid();
    void GetInterface(std::uint32_t& current, std::uint32_t& defaultInterface);
    // True when the token switched; false when it already ran the target interface (the API then
    // sets its status byte, which stays 0 only after a switch).
    bool SwitchInterface(std::uint8_t target);
    void SetDefaultInterface(std::uint8_t interfaceType);

    // Storage operations: the CD-ROM calls use cdLetter, formatting uses deviceLetter.
    void ResizeCDPartition(std::uint32_t newSizeSectors);
    void WriteBlockCDROM(std::uint32_t startBlock, std::uint32_t blockCount, const void* data);
    void SetDevice_CD_MediaChanged();
    void FormatVivevPartition(const char* label, std::uint32_t labelLength);

    char deviceLetter;
    char vivevLetter;
    char cdLetter;
    PhiDeviceInfo info{};
    std::uint32_t currentInterface = 0;
    std::uint32_t defaultInterface = 0;

    static bool IsSessionOpen() { return g_apiInitialized; }

private:
    static inline bool g_apiInitialized = false;
};

// Holds a token's device lock for one changing call and releases it also when the call throws.
class PhiTokenLockScope {
public:
    explicit PhiTokenLockScope(CPhiToken& token) : token_(token) { token_.Lock(); }
    ~PhiTokenLockScope() {
        try {
            token_.Unlock();
        } catch (...) {
            // The call's own outcome is what the user is told.
        }
    }
    PhiTokenLockScope(const PhiTokenLockScope&) = delete;
    PhiTokenLockScope& operator=(const PhiTokenLockScope&) = delete;

private:
    CPhiToken& token_;
};

}  // namespace vivev::device
