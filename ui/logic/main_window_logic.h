#pragma once
// What the main window and the device page show for a token: combo lines, tab layout and the seven
// information rows. Texts are UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/places.h"

namespace vivev::ui {

// The drive letters of one listed token; 0 means "no such partition".
struct TokenLetters {
    char device = 0;
    char flash = 0;
    char cd = 0;
};

// "TessoraVivev( E - CD-диск, F - Съемный диск )".
std::string ComboLineText(const TokenLetters& letters);

// Where a unit is on this machine: "/dev/sdb1", or "/dev/sdb1 (/media/u/VIVEV)" when mounted.
std::string PlaceText(const platform::DrivePlace& place);
// The place of the unit behind `letter`, or "" when the machine names none (`places` may be null).
std::string PlaceOfDriveText(platform::IDrivePlaces* places, char letter);
// The places of a token's units after their letters, CD-ROM first as in the combo line:
// "E: /dev/sr0, F: /dev/sdb1 (/media/u/VIVEV)". Empty when the machine names none (`places` may be
// null).
std::string PlacesText(const TokenLetters& letters, platform::IDrivePlaces* places);
// The same from places already looked up.
std::string PlacesText(const TokenLetters& letters, const std::optional<platform::DrivePlace>& cd,
                       const std::optional<platform::DrivePlace>& flash);

// What to tell a user whose tokens' nodes do not open for them: every node, and how to install the
// udev rule `rulesFile`. Empty when there are no `problems`.
std::string PermissionAdviceText(const std::vector<platform::NodeProblem>& problems,
                                 std::string_view rulesFile);

// The selected index after a refresh: kept while it still names a token, else the first one.
std::uint32_t ClampSelection(std::uint32_t selected, std::size_t tokenCount);

struct TabPlan {
    std::vector<std::string> titles;  // in tab order; empty when no token is listed
    int cdTab = 0;                    // index of "CD (X:)", or the last value kept when absent
    int flashTab = 0;                 // index of "Vivev (X:)", or the last value kept when absent
};

// Tabs of the picked token. The indices of absent pages keep their previous values, like the
// window's members do, so the caller passes them in.
TabPlan PlanTabs(const TokenLetters& letters, int previousCdTab, int previousFlashTab);

// Whole mebibytes of a count of 512-byte sectors, in decimal.
std::string SectorsToMiBText(std::uint32_t sectors);

// Free bytes as whole mebibytes truncated to 32 bits, in decimal.
std::string FreeSpaceText(std::uint64_t freeBytes);

// One number of the VID_PID row: lower-case hex, and a single "0" in front when shorter than 4.
std::string VidPidPart(std::uint32_t value);
// The row's value: pid first, then vid.
std::string VidPidText(std::uint32_t vid, std::uint32_t pid);

inline constexpr std::size_t kInfoRowCount = 7;

struct InfoRow {
    std::string label;
    std::string value;
};

// The device page's rows from a raw 268-byte device-information record (little-endian fields).
// A record that is too short yields empty values rather than reading past it.
std::array<InfoRow, kInfoRowCount> DeviceInfoRows(std::span<const std::uint8_t> record,
                                                  std::uint32_t currentInterface, std::uint32_t vid,
                                                  std::uint32_t pid);

// Index of the rows whose value the main window also hands to the pages.
inline constexpr std::size_t kCdSizeRow = 2;
inline constexpr std::size_t kFlashSizeRow = 3;

}  // namespace vivev::ui
