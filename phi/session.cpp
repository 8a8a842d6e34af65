// Session entry points: open and close the API, list the attached tokens.
#include <algorithm>
#include <array>
#include <cstring>

#include "phi/discovery.h"
#include "phi/guard.h"
#include "phi/layout.h"
#include "phi/phi_api.h"
#include "phi/reads.h"
#include "phi/state.h"
#include "phi/transport.h"
#include "platform/host.h"

namespace vivev::phi {
namespace {

// Used on init, list and close so that no call leaves letters from an earlier token list.
void clearLetterTable(PhiApiState& s) {
    for (auto& row : s.tokenLetters) {
        row.fill(0);
    }
}

// Maps 5.0 to 0, any other 5.x to 1, 6.0 to 2 and 6.1 to 3; any other version leaves the previous
// generation in place.
void updateOsGeneration(PhiApiState& s, const platform::OsVersion& v) {
    if (v.major == 5) {
        s.osGeneration = v.minor == 0 ? 0 : 1;
    } else if (v.major == 6 && v.minor == 0) {
        s.osGeneration = 2;
    } else if (v.major == 6 && v.minor == 1) {
        s.osGeneration = 3;
    }
}

// Platform major version 6 always counts as privileged. Otherwise the process is privileged unless
// the membership test succeeds and says it is not an administrator; a check that cannot be made
// leaves it privileged.
void checkPrivilege(PhiApiState& s) {
    auto& system = phiHost().system;
    bool privileged = true;
    if (system.osVersion().major != 6) {
        bool member = true;
        if (system.checkAdministrator(member) == platform::err::kSuccess) {
            privileged = member;
        }
    }
    // An unprivileged process is forced into HID access; a privileged one keeps whatever mode was
    // set before.
    s.device.privileged = privileged;
    if (!privileged) {
        s.device.accessMode = AccessMode::Hid;
    }
    s.notPrivileged = !privileged;
}

// A second init is refused before the host is checked. The OS generation and privilege are settled
// before the API is marked initialised, and a null version pointer is allowed.
std::int32_t initApi(std::uint32_t* version) {
    auto& s = apiState();
    if (s.initialised) {
        return PHI_ALREADY_INITIALISED;
    }
    if (!phiHasHost()) {
        return PHI_NOT_INITIALISED;
    }
    updateOsGeneration(s, phiHost().system.osVersion());
    checkPrivilege(s);
    if (version != nullptr) {
        *version = PHI_API_VERSION;
    }
    clearLetterTable(s);
    s.tokenCount = 0;
    s.initialised = true;
    return PHI_OK;
}

std::int32_t listTokens(PhiTokenEntry* entries, std::uint32_t* count, const std::int32_t* vendorIds,
                        const std::int32_t* productIds, std::int32_t filterCount) {
    auto& s = apiState();
    if (!s.initialised) {
        return PHI_NOT_INITIALISED;
    }
    // entries may be null only when *count is 0; filterCount must lie in 0..kMaxFilterPairs, and
    // both id arrays are needed when it is positive.
    if (count == nullptr || (entries == nullptr && *count != 0) || filterCount < 0 ||
        static_cast<std::size_t>(filterCount) > kMaxFilterPairs ||
        (filterCount > 0 && (vendorIds == nullptr || productIds == nullptr))) {
        return PHI_BAD_PARAMETER;
    }
    // Cleared before discovery, so a failing list leaves no stale letters behind.
    clearLetterTable(s);

    VendorProductFilter filter;
    for (std::int32_t i = 0; i < filterCount; ++i) {
        filter.push_back({vendorIds[i], productIds[i]});
    }
    checkPrivilege(s);
    const DiscoveryResult found = discover(filter);
    s.tokenCount = found.count;

    // The found count is stored even when the caller's capacity is too small; e.g. 3 tokens with
    // *count 2 returns PHI_BAD_PARAMETER with tokenCount 3.
    if (*count < static_cast<std::uint32_t>(s.tokenCount)) {
        return PHI_BAD_PARAMETER;
    }
    // Every slot up to the caller's *count must carry the right size, not only the slots that will
    // be filled.
    for (std::uint32_t i = 0; i < *count; ++i) {
        if (entries[i].size != PHI_TOKEN_ENTRY_SIZE) {
            return PHI_BAD_PARAMETER;
        }
    }
    if (s.tokenCount == 0) {
        return PHI_NO_DEVICE;
    }

    const auto tokenCount = static_cast<std::size_t>(s.tokenCount);
    // At most kMaxTokens rows are split; tokens beyond that get an empty letter list below.
    const auto rows = splitLetterList(found.letterList, std::min(tokenCount, kMaxTokens));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::copy_n(rows[i].begin(), std::min(rows[i].size(), kLettersPerToken), s.tokenLetters[i].begin());
    }

    const bool hid = isHidMode(s.device.accessMode);
    for (std::size_t i = 0; i < tokenCount; ++i) {
        PhiTokenEntry& e = entries[i];
        const std::vector<char> letters = i < rows.size() ? rows[i] : std::vector<char>{};
        const std::size_t n = std::min(letters.size(), kLettersPerToken);
        std::copy_n(letters.begin(), n, e.letters);
        e.letterCount = static_cast<std::uint32_t>(n);

        TokenFacts facts = i < found.tokens.size() ? found.tokens[i] : TokenFacts{};
        if (hid) {
            // Several tokens on the unprivileged road have no single HID target: nothing is sent, and
            // the entries come back counted but without letters.
            if (!found.singleHidTarget) {
                continue;
            }
            // On the HID road the channel notice, family read and info page are sent with their
            // results ignored; a failed page read leaves zeros, so the device type reads 0.
            std::array<std::uint8_t, 1> none{};
            sendCommand(commands::channelNotice(ChannelForm::Hid), none);
            readFamilyFlag();
            InfoBuffer page;
            readInformation(currentTarget(), kInfoPage, page);
            facts.deviceType = page[info::kDeviceType];
            facts.familyFlag = s.device.newFamily;
        } else if (s.device.accessMode != AccessMode::NoTarget) {
            std::array<std::uint8_t, 1> none{};
            sendCommand(commands::channelNotice(ChannelForm::PassThrough), none);
        }

        const auto layout = lookupLayout(facts.deviceType, facts.familyFlag);
        // An unknown layout skips the entry in HID mode but fails the whole call otherwise,
        // leaving earlier entries written and *count unchanged.
        if (!layout) {
            if (hid) {
                continue;
            }
            return PHI_DEVICE_ERROR;
        }
        // A role letter is written only when its index falls among the letters copied; otherwise
        // the field keeps the caller's byte.
        const auto roleLetter = [&](int index, char& field) {
            if (index >= 0 && static_cast<std::size_t>(index) < n) {
                field = letters[static_cast<std::size_t>(index)];
            }
        };
        roleLetter(layout->mainDisk, e.mainDiskLetter);
        roleLetter(layout->cdRom, e.cdLetter);
        roleLetter(layout->otherDisk, e.otherDiskLetter);
    }
    *count = static_cast<std::uint32_t>(s.tokenCount);
    return PHI_OK;
}

}  // namespace
}  // namespace vivev::phi

using namespace vivev::phi;

extern "C" std::int32_t Phi_InitAPI(std::uint32_t* version) {
    return guarded(PHI_NOT_INITIALISED, [&] { return initApi(version); });
}

// Not wrapped in guarded. Clears the letters and count, and a second close returns
// PHI_ALREADY_CLOSED.
extern "C" std::int32_t Phi_CloseAPI(void) {
    auto& s = apiState();
    if (!s.initialised) {
        return PHI_ALREADY_CLOSED;
    }
    clearLetterTable(s);
    s.tokenCount = 0;
    s.initialised = false;
    return PHI_OK;
}

extern "C" std::int32_t Phi_ListTokens(PhiTokenEntry* entries, std::uint32_t* count,
                                       const std::int32_t* vendorIds, const std::int32_t* productIds,
                                       std::int32_t filterCount) {
    // Any exception escaping the listing is reported as PHI_NO_DEVICE.
    return guarded(PHI_NO_DEVICE,
                   [&] { return listTokens(entries, count, vendorIds, productIds, filterCount); });
}
