// Device discovery: which tokens are plugged in, the drive letters of each, and per token its device
// type and family flag. Privileged processes scan the drives with pass-through; others walk the USB
// hub tree to the token's HID interface and find its letters in the device registry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "phi/state.h"

namespace vivev::phi {

struct TokenFacts {
    int deviceType = 0;
    bool familyFlag = false;
};

// The discovery letter list: per token its letters, then one 0 byte. The first byte of each token
// is always the letter of unit 0, 0 when that unit has none; letters of further units follow.
inline constexpr std::size_t kLetterListLimit = 128;
// Discovery result when the letter list would not fit.
inline constexpr std::int32_t kLetterListOverflow = -0x8000;

struct DiscoveryResult {
    std::int32_t count = 0;  // tokens found, or kLetterListOverflow
    std::vector<std::uint8_t> letterList;
    std::vector<TokenFacts> tokens;  // privileged road only
    bool singleHidTarget = false;    // unprivileged road: the target is the one token's HID interface
};

// Splits a letter list into its tokens' letters (positions are unit order, the first one possibly 0).
// Reads at most kLetterListLimit bytes and at most `tokens` tokens.
std::vector<std::vector<char>> splitLetterList(const std::vector<std::uint8_t>& list, std::size_t tokens);

// Runs the road chosen by `privileged` of the device target.
DiscoveryResult discover(const VendorProductFilter& filter);

// ---- Privileged road ----

// Accepts a letter after the drive check; null accepts all.
using DriveFilter = std::function<bool(char letter)>;

// Drive check: INQUIRY answer identifies a token drive (sending the activation when it asks for
// one). `productName` optionally restricts bytes 16 onward of the answer.
bool driveCheck(char letter, std::string_view productName = {});

// Drive scan (privileged road steps 1 to 3) with `filter` as the extra test per drive.
DiscoveryResult scanDrives(const DriveFilter& filter);

// Vendor/product filter test on one drive's plain information block.
bool passesFilter(char letter, const VendorProductFilter& filter);

using IdentityKey = std::array<std::uint8_t, 24>;
// The key that groups the drives of one token, from the serial descriptor in the plain block.
IdentityKey identityKey(const std::uint8_t* plainBlock);

// ---- Unprivileged road ----

// Result of the registry association for one token.
struct LetterMap {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;                     // 1 to 24 characters
    std::array<std::uint8_t, 8> letters{};  // per unit number, 0xFF none
    std::array<std::uint8_t, 8> units{};    // unit number at its own index, 0xFF none
    std::uint8_t count = 0;
};

inline constexpr std::uint8_t kNoLetter = 0xFF;

// Outcome of the association; the failure numbers are the ones a log shows.
enum class Association : std::uint8_t {
    Ok = 0,
    BadSerial = 1,
    DiskListMissing = 2,
    SuffixLength = 3,
    SuffixNotDigit = 4,
    DiskKeyMissing = 7,
    NoUnitNumber = 8,
    OutOfMemory = 9,
    PresenceFailed = 10,
    NotPresent = 11,
};

Association associateLetters(LetterMap& map);

// What the token's kind string names: the HID interface protocol it speaks.
enum class HidKind : std::uint8_t {
    Unknown = 0,
    Legacy = 1,   // "U3"
    Current = 2,  // "SH"
};

struct HidCandidate {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t encodedVendorId = 0;
    std::uint16_t encodedProductId = 0;
    bool paired = false;
    std::string interfacePath;
    std::string serial;
    bool fullSpeedPipe = false;
    HidKind kind = HidKind::Unknown;
};

inline constexpr std::size_t kMaxCandidates = 16;
inline constexpr std::uint32_t kHidLookupRounds = 20;
inline constexpr std::uint32_t kHidLookupRetryMs = 1000;
inline constexpr std::uint32_t kHidLookupIndexes = 20;

// Hub walk over every root hub; the candidates found (at most kMaxCandidates). False when neither
// root-hub list could be opened.
bool findHidCandidates(const VendorProductFilter& filter, std::vector<HidCandidate>& out);

// Unprivileged road in full; also writes the one token's interface and access mode into the target.
// `map` receives the association of the token when one was found.
DiscoveryResult unprivilegedDiscovery(const VendorProductFilter& filter, LetterMap* map = nullptr);

}  // namespace vivev::phi
