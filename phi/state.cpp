/*
 * Holds the one API state and the bound host, and sets the device target: applyTargetRule
 * upper-cases an ASCII letter into mode DriveLetter unless a HID mode is active.
 */
#include "phi/state.h"

#include "platform/host.h"

namespace vivev::phi {
namespace {

// The API's one process-wide state; callers serialise their calls.
PhiApiState gState;
platform::Host* gHost = nullptr;

}  // namespace

PhiApiState& apiState() {
    return gState;
}

void phiSetHost(platform::Host& host) {
    gHost = &host;
}
void phiClearHost() {
    gHost = nullptr;
}
bool phiHasHost() {
    return gHost != nullptr;
}
// Call only after phiHasHost() returns true, because the stored pointer is dereferenced as it is.
platform::Host& phiHost() {
    return *gHost;
}

void phiResetState() {
    gState = PhiApiState{};
}

bool isAlphabetic(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void targetDrive(char letter) {
    gState.device.accessMode = AccessMode::DriveLetter;
    // Only lower-case ASCII is shifted, so 'c' becomes 'C' and any other byte is kept as given.
    gState.device.driveLetter =
        (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

void applyTargetRule(char letter) {
    if (isHidMode(gState.device.accessMode) || !isAlphabetic(letter)) {
        return;
    }
    targetDrive(letter);
}

}  // namespace vivev::phi
