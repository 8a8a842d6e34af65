/*
 * Wraps the flash-controller entry points for one token: each instance call goes through the
 * active call table with one of the object's letters and throws on a non-zero result. Static state
 * binds the host and lock ports, which must exist before any CPhiToken is built, and tracks
 * whether the API session is open. StInitialize opens the session, StGetTokenDrives lists tokens
 * as letter triples for the constructor, and StClose ends it.
 */
#include "device/phi_token.h"

#include "device/phi_calls.h"
#include "phi/state.h"
#include "platform/named_objects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace vivev::device {
namespace {

constexpr std::uint32_t kInfiniteWait = std::numeric_limits<std::uint32_t>::max();
// Filter pairs past this count are dropped before the list call.
constexpr std::size_t kMaxFilterPairs = 32;

// Reads two bytes low byte first, independent of host byte order: {0x34, 0x12} gives 0x1234.
std::uint32_t Le16At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

// Empty until StSetHost or StSetLockPorts runs; the constructor throws while it is empty.
std::optional<smartcard::LockPorts> g_lockPorts;

smartcard::LockPorts LockPortsOrThrow() {
    if (!g_lockPorts) {
        throw smartcard::COsUtils::GeneralError();
    }
    return *g_lockPorts;
}

}  // namespace

// A host without named objects clears the ports, so every later CPhiToken construction throws.
void CPhiToken::StSetHost(platform::Host& host) {
    phi::phiSetHost(host);
    if (host.namedObjects != nullptr) {
        StSetLockPorts(smartcard::LockPorts{*host.namedObjects, host.system});
    } else {
        g_lockPorts.reset();
    }
}

void CPhiToken::StSetLockPorts(const smartcard::LockPorts& ports) {
    g_lockPorts.emplace(ports);
}

// Ignored while no ports are bound. A later StSetLockPorts or StSetHost replaces the ports, so the
// notice must be set again after them.
void CPhiToken::StSetLockWaitNotice(smartcard::ILockWaitNotice* notice) {
    if (g_lockPorts) {
        g_lockPorts->notice = notice;
    }
}

CPhiToken::CPhiToken(char deviceLetter_, char vivevLetter_, char cdLetter_)
    : smartcard::CDeviceLockable(deviceLetter_, LockPortsOrThrow()),
      deviceLetter(deviceLetter_),
      vivevLetter(vivevLetter_),
      cdLetter(cdLetter_) {
    // Letter 'E' gives "UVOHidLock_E", so objects made for the same device letter share one lock
    // name.
    const std::string name = std::string("UVOHidLock_") + deviceLetter_;
    Create(name.c_str(), kInfiniteWait);
}

// If initApi fails, the flag stays false and the next call tries again. The reported version is
// not kept.
bool CPhiToken::StInitialize() {
    if (g_apiInitialized) {
        return true;
    }
    std::uint32_t version = 0;
    CheckApiResult(ActivePhiCalls().initApi(&version), "CPhiToken::StInitialize", "Phi_InitAPI");
    g_apiInitialized = true;
    return false;
}

// When no session was open, the flag is cleared after any result; when one was open, it is cleared
// only on success. A failed close of an open session throws and leaves the flag set.
std::int32_t CPhiToken::StClose() {
    const std::int32_t result = ActivePhiCalls().closeApi();
    if (g_apiInitialized && result != 0) {
        throw CPhiException::FromApi(result, "CPhiToken::StClose", "Phi_CloseAPI");
    }
    g_apiInitialized = false;
    return result;
}

// Each record's size field is filled before the call, and count tells the API how many records it
// may fill.
void CPhiToken::StGetTokenDrives(const VidPidFilter& filter, std::vector<TokenDriveEntry>& out) {
    std::array<PhiTokenEntry, PHI_MAX_TOKENS> records{};
    for (auto& r : records) {
        r.size = PHI_TOKEN_ENTRY_SIZE;
    }
    std::uint32_t count = PHI_MAX_TOKENS;

    std::array<std::int32_t, kMaxFilterPairs> vendorIds{};
    std::array<std::int32_t, kMaxFilterPairs> productIds{};
    const std::size_t filterCount = std::min(filter.size(), kMaxFilterPairs);
    for (std::size_t i = 0; i < filterCount; ++i) {
        vendorIds[i] = static_cast<std::int32_t>(filter[i].first);
        productIds[i] = static_cast<std::int32_t>(filter[i].second);
    }

    // Cleared before the call, so out is empty both when no device answers and when the call
    // throws.
    out.clear();
    const std::int32_t result = ActivePhiCalls().listTokens(
        records.data(), &count, vendorIds.data(), productIds.data(), static_cast<std::int32_t>(filterCount));
    if (result == PHI_NO_DEVICE) {
        return;
    }
    CheckApiResult(result, "CPhiToken::StGetTokenDrives", "Phi_ListTokens");

    // Never trust the count beyond the records we handed over.
    const std::size_t filled = std::min<std::size_t>(count, records.size());
    for (std::size_t i = 0; i < filled; ++i) {
        const PhiTokenEntry& r = records[i];
        TokenDriveEntry e;
        // A token whose unit 0 has no letter keeps a 0 in that slot; it is named by its first letter.
        const std::size_t letterCount = std::min<std::size_t>(r.letterCount, sizeof(r.letters));
        // Takes the first non-zero letter among the reported ones, with the count clamped to the
        // array's size. Letters {0, 'F', 'G'} give 'F'; all zeros leave 0.
        for (std::size_t k = 0; k < letterCount && e.deviceLetter == 0; ++k) {
            e.deviceLetter = r.letters[k];
        }
        // Falls back to the other disk letter when the main one is 0.
        e.vivevLetter = r.mainDiskLetter != 0 ? r.mainDiskLetter : r.otherDiskLetter;
        e.cdLetter = r.cdLetter;
        out.push_back(e);
    }
}

void CPhiToken::GetInfo(PhiDeviceInfo& record) {
    record.size = PHI_DEVICE_INFO_SIZE;
    CheckApiResult(ActivePhiCalls().getDeviceInfo(deviceLetter, &record), "CPhiToken::GetInfo",
                   "Phi_GetDeviceInfo");
}

std::pair<std::uint32_t, std::uint32_t> CPhiToken::GetVidPid() {
    std::array<std::uint8_t, PHI_VIDPID_SIZE> buffer{};
    CheckApiResult(ActivePhiCalls().getDeviceVidPid(deviceLetter, reinterpret_cast<PhiVidPid*>(buffer.data()),
                                                    PHI_VIDPID_SIZE),
                   "CPhiToken::GetVidPid", "Phi_GetDeviceVIDPID");
    const std::uint32_t v = Le16At(buffer.data() + offsetof(PhiVidPid, currentVendorId));
    const std::uint32_t p = Le16At(buffer.data() + offsetof(PhiVidPid, currentProductId));
    return {v, p};
}

void CPhiToken::GetInterface(std::uint32_t& current, std::uint32_t& defaultIf) {
    std::uint8_t cur = 0;
    std::uint8_t def = 0;
    CheckApiResult(ActivePhiCalls().getInterfaceType(deviceLetter, &cur, &def), "CPhiToken::GetInterface",
                   "Phi_GetInterfaceType");
    current = cur;
    defaultIf = def;
}

bool CPhiToken::SwitchInterface(std::uint8_t target) {
    // Starts at 1, so the result is true only when the API writes 0 into it.
    std::uint8_t status = 1;
    CheckApiResult(ActivePhiCalls().switchInterface(deviceLetter, target, &status),
                   "CPhiToken::SwitchInterface", "Phi_SwitchInterface");
    return status == 0;
}

void CPhiToken::SetDefaultInterface(std::uint8_t interfaceType) {
    CheckApiResult(ActivePhiCalls().setInterfaceTypePermanent(deviceLetter, interfaceType),
                   "CPhiToken::SetDefaultInterface", "Phi_SetInterfaceTypePermanent");
}

void CPhiToken::ResizeCDPartition(std::uint32_t newSizeSectors) {
    CheckApiResult(ActivePhiCalls().resizeCdPartition(cdLetter, newSizeSectors),
                   "CPhiToken::ResizeCDPartition", "Phi_ResizeCDPartition");
}

void CPhiToken::WriteBlockCDROM(std::uint32_t startBlock, std::uint32_t blockCount, const void* data) {
    CheckApiResult(ActivePhiCalls().writeBlockCdrom(cdLetter, startBlock, blockCount,
                                                    static_cast<const std::uint8_t*>(data)),
                   "CPhiToken::WriteBlockCDROM", "Phi_WriteBlockCDROM");
}

void CPhiToken::SetDevice_CD_MediaChanged() {
    CheckApiResult(ActivePhiCalls().setMediaChanged(cdLetter), "CPhiToken::SetDevice_CD_MediaChanged",
                   "Phi_SetDevice_MediaChanged");
}

void CPhiToken::FormatVivevPartition(const char* label, std::uint32_t labelLength) {
    CheckApiResult(ActivePhiCalls().formatPartition(deviceLetter, label, labelLength),
                   "CPhiToken::FormatVivevPartition", "Phi_FormatPartition");
}

}  // namespace vivev::device
