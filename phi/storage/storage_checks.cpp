/*
 * Guard steps for the storage entry points. Each one turns a single device query into either
 * PHI_OK or a failure recorded through failStep under the caller's entry name. Only
 * requireSupportedToken changes state: once it passes, applyTargetRule points later queries at the
 * letter. The capacity, write-protect, controller-state and plain-block checks all read the
 * current target, so they rely on it having run first.
 */
#include "phi/storage/storage_checks.h"

#include "phi/failure.h"
#include "phi/state.h"
#include "phi/storage/phi_storage_api.h"
#include "phi/storage/storage_commands.h"

namespace vivev::phi::storage {

std::int32_t requireSupportedToken(std::string_view entry, char letter) {
    bool supported = false;
    if (const int r = checkSupportedDevice(letter, supported); r != 0) {
        return failStep(entry, "checkSupportedDevice", r, PHI_INFO_FAILED);
    }
    if (!supported) {
        return failStep(entry, "checkSupportedDevice: not a supported token", 0, PHI_DEVICE_ERROR);
    }
    // The target rule is applied only after both the read and the support test pass, so a refused
    // token is never made the target.
    applyTargetRule(letter);
    return PHI_OK;
}

bool readNewFamily() {
    readFamilyFlag();  // a failed read leaves the flag clear
    return apiState().device.newFamily;
}

std::int32_t requireReadyController(std::string_view entry) {
    std::uint8_t controllerState = 0;
    std::uint8_t detail = 0;
    if (const auto r = queryState(controllerState, detail); r != 0) {
        return failStep(entry, "queryState", r, PHI_INFO_FAILED);
    }
    if (controllerState != kReadyState) {
        // The unexpected state byte itself is recorded as the step's code, so a controller
        // answering 0x00 instead of kReadyState (0xA0) is logged with 0.
        return failStep(entry, "queryState: controller not ready", controllerState, PHI_BAD_STATE);
    }
    return PHI_OK;
}

std::int32_t readCapacity(std::string_view entry, std::string_view what, std::uint32_t& sectors) {
    if (const auto r = readCapacitySectors(sectors); r != 0) {
        // The step name carries the caller's label, so what = "disk" records the step as
        // "readCapacitySectors (disk)".
        return failStep(entry, std::string("readCapacitySectors (").append(what).append(")"), r,
                        PHI_INFO_FAILED);
    }
    return PHI_OK;
}

std::int32_t requireWritable(std::string_view entry) {
    bool isProtected = false;
    if (const auto r = queryWriteProtect(isProtected); r != 0) {
        return failStep(entry, "queryWriteProtect", r, PHI_INFO_FAILED);
    }
    if (isProtected) {
        return failStep(entry, "queryWriteProtect: write-protected", 0, PHI_WRITE_PROTECTED);
    }
    return PHI_OK;
}

std::int32_t readPlainBlock(std::string_view entry, InfoBuffer& plainBlock) {
    if (const auto r = readInformation(currentTarget(), kPlainBlock, plainBlock); r != 0) {
        return failStep(entry, "readInformation (plain block)", r, PHI_INFO_FAILED);
    }
    return PHI_OK;
}

std::int32_t requireUnitLetter(std::string_view entry, char letter, int role, platform::DriveType expected,
                               char& unitLetter) {
    platform::DriveType type{};
    // kLookupOk falls through to the type check below. A role past the token's letters leaves the
    // type Unknown, so such a lookup fails there unless Unknown is the expected type.
    switch (const int r = lookupUnitLetter(letter, role, unitLetter, type)) {
        case kLookupNoToken:
            return failStep(entry, "lookupUnitLetter: no token", r, PHI_NO_DEVICE);
        case kLookupNotOnToken:
            return failStep(entry, "lookupUnitLetter: letter not on the token", r, PHI_BAD_PARAMETER);
        default:
            break;
    }
    if (type != expected) {
        // The numeric value of the drive type found is recorded as the step's code.
        return failStep(entry, "lookupUnitLetter: unexpected drive type", static_cast<std::int32_t>(type),
                        PHI_DEVICE_ERROR);
    }
    return PHI_OK;
}

}  // namespace vivev::phi::storage
