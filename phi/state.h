// The one process-wide state of the flash-controller API: the session, the letter table of the last
// scan and the single device target shared by every entry point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "phi/access_mode.h"
#include "platform/error.h"

namespace vivev::platform {
struct Host;
}

namespace vivev::phi {

inline constexpr std::size_t kMaxTokens = 16;
inline constexpr std::size_t kLettersPerToken = 8;
// Longest HID interface path the target keeps (terminator excluded).
inline constexpr std::size_t kMaxInterfacePath = 2047;

// Accepted (vendor id, product id) pairs of a scan; empty accepts everything.
struct VendorProductPair {
    std::int32_t vendorId = 0;
    std::int32_t productId = 0;
};
using VendorProductFilter = std::vector<VendorProductPair>;

// Most pairs a filter may hold.
inline constexpr std::size_t kMaxFilterPairs = 256;

// Identity of the last device read, filled by readIdentity(). Texts are terminated.
struct IdentityCache {
    std::array<char, 5> vendorIdText{};
    std::array<char, 5> productIdText{};
    std::array<char, 25> serialText{};
    std::array<char, 25> manufacturerText{};
    std::array<char, 25> secondString{};
    std::array<char, 17> identityText{};
    std::array<char, 9> firmwareText{};
    std::int32_t chipId = 0;
    std::array<char, 9> cachedText8{};
    std::array<char, 5> cachedText4{};
};

// The single current device target.
struct PhiDevice {
    AccessMode accessMode = AccessMode::NoTarget;
    char driveLetter = 0;
    platform::Handle handle{};
    std::string interfacePath;
    std::int32_t portNumber = -1;
    bool privileged = false;
    bool newFamily = false;
    IdentityCache identity;
};

struct PhiApiState {
    bool initialised = false;
    std::int32_t osGeneration = -1;
    bool notPrivileged = false;
    std::array<std::array<char, kLettersPerToken>, kMaxTokens> tokenLetters{};
    std::int32_t tokenCount = 0;
    PhiDevice device;
    // Filter of the last scan, kept for the re-check of the unprivileged road.
    VendorProductFilter hidFilter;
};

PhiApiState& apiState();

// The ports the API works through. A program binds its host once at start-up; tests bind a
// simulated one. Entry points called without a host fail as if the device were absent.
void phiSetHost(platform::Host& host);
void phiClearHost();
bool phiHasHost();
platform::Host& phiHost();

// Puts the process-wide state back to its start values (tests start each case from scratch).
void phiResetState();

bool isAlphabetic(char c);

// Target rule of every device entry point: outside the HID modes the given letter becomes the
// target (mode DriveLetter); in the HID modes the target stays the interface found by the last scan.
void applyTargetRule(char letter);

// Makes `letter` the target in mode DriveLetter.
void targetDrive(char letter);

}  // namespace vivev::phi
