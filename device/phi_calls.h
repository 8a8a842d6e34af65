#pragma once
// The flash-controller entry points the wrapper calls, gathered in one table so a test can stand in
// for the API and observe exactly what the wrapper passes. Programs never change it.

#include <cstdint>

#include "phi/phi_api.h"
#include "phi/storage/phi_storage_api.h"

namespace vivev::device {

struct PhiCalls {
    decltype(&Phi_InitAPI) initApi = &Phi_InitAPI;
    decltype(&Phi_CloseAPI) closeApi = &Phi_CloseAPI;
    decltype(&Phi_ListTokens) listTokens = &Phi_ListTokens;
    decltype(&Phi_GetDeviceInfo) getDeviceInfo = &Phi_GetDeviceInfo;
    decltype(&Phi_GetDeviceVIDPID) getDeviceVidPid = &Phi_GetDeviceVIDPID;
    decltype(&Phi_GetInterfaceType) getInterfaceType = &Phi_GetInterfaceType;
    decltype(&Phi_SetInterfaceTypePermanent) setInterfaceTypePermanent = &Phi_SetInterfaceTypePermanent;
    decltype(&Phi_SwitchInterface) switchInterface = &Phi_SwitchInterface;
    decltype(&Phi_ResizeCDPartition) resizeCdPartition = &Phi_ResizeCDPartition;
    decltype(&Phi_WriteBlockCDROM) writeBlockCdrom = &Phi_WriteBlockCDROM;
    decltype(&Phi_SetDevice_MediaChanged) setMediaChanged = &Phi_SetDevice_MediaChanged;
    decltype(&Phi_FormatPartition) formatPartition = &Phi_FormatPartition;
};

const PhiCalls& ActivePhiCalls();

// Replaces the table for the lifetime of the object (tests only).
class ScopedPhiCalls {
public:
    explicit ScopedPhiCalls(const PhiCalls& calls);
    ~ScopedPhiCalls();
    ScopedPhiCalls(const ScopedPhiCalls&) = delete;
    ScopedPhiCalls& operator=(const ScopedPhiCalls&) = delete;

private:
    const PhiCalls* previous_;
};

}  // namespace vivev::device
