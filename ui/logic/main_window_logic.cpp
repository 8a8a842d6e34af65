/*
 * Turns token facts into the main window's texts and tab layout. From a token's drive letters it
 * builds the combo line, the mount-place texts and the tab plan. It also builds the permission
 * advice and the seven device-information rows read from the raw record. The record helpers read
 * fixed offsets: a text field running past the record's end stops there, and a number cut off by
 * it reads as 0, so a short record gives blank or zero rows instead of an out-of-range read. Texts
 * come from the string table and are completed by concatenation or by replacing %1 and %2.
 */
#include "ui/logic/main_window_logic.h"

#include <cstdio>
#include <initializer_list>

#include "device/string_table.h"

namespace vivev::ui {
namespace {

using device::LoadString;

// Record offsets of the device-information fields the page shows, with the field widths that
// bound each text.
struct TextField {
    std::size_t offset;
    std::size_t width;
};
constexpr TextField kSerial{14, 129};
constexpr TextField kManufacturer{143, 24};
constexpr TextField kFirmware{210, 8};
constexpr std::size_t kMainDiskSize = 219;
constexpr std::size_t kCdSize = 223;
constexpr std::size_t kOtherDiskSize = 227;

// A MiB is 2^11 sectors of 512 bytes, so shifting by 11 converts sector counts to MiB, and
// shifting by 20 converts bytes.
constexpr unsigned kSectorsPerMiBShift = 11;
constexpr unsigned kBytesPerMiBShift = 20;

// Each byte is one character of the same code (0..255), written as UTF-8.
std::string ByteText(std::span<const std::uint8_t> record, TextField field) {
    std::string out;
    // Reading stops at the field's width, the record's end or the first zero byte, whichever comes
    // first.
    for (std::size_t i = field.offset; i < field.offset + field.width && i < record.size(); ++i) {
        const std::uint8_t b = record[i];
        if (b == 0) {
            break;
        }
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // A byte from 0x80 to 0xFF becomes a two-byte UTF-8 sequence; for example, 0xE9 gives
            // C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::uint32_t Le32At(std::span<const std::uint8_t> record, std::size_t offset) {
    // A field cut off by the record's end reads as 0.
    if (offset + 4 > record.size()) {
        return 0;
    }
    // The value is little-endian: the bytes 00 00 20 00 give 0x200000, which is 2,097,152 sectors.
    return static_cast<std::uint32_t>(record[offset]) |
           (static_cast<std::uint32_t>(record[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(record[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(record[offset + 3]) << 24);
}

std::string LetterText(char letter) {
    return std::string(1, letter);
}

}  // namespace

std::string ComboLineText(const TokenLetters& letters) {
    // With cd 'E' and flash 'F', the line is the prefix, then "E - " and the CD word, then ", ",
    // then "F - " and the flash word, then " )". With neither letter, only the prefix and " )"
    // remain.
    std::string line = LoadString(device::IDS_UI_COMBO_PREFIX);
    bool cdWritten = false;
    if (letters.cd != 0) {
        line += LetterText(letters.cd) + " - " + LoadString(device::IDS_UI_COMBO_CD);
        cdWritten = true;
    }
    if (letters.flash != 0) {
        if (cdWritten) {
            line += ", ";
        }
        line += LetterText(letters.flash) + " - " + LoadString(device::IDS_UI_COMBO_FLASH);
    }
    line += " )";
    return line;
}

std::string PlaceText(const platform::DrivePlace& place) {
    return place.mountPoint.empty() ? place.node : place.node + " (" + place.mountPoint + ")";
}

std::string PlaceOfDriveText(platform::IDrivePlaces* places, char letter) {
    // With no places port, the result is an empty text.
    if (places == nullptr) {
        return {};
    }
    const auto place = places->place(letter);
    return place ? PlaceText(*place) : std::string();
}

std::string PlacesText(const TokenLetters& letters, platform::IDrivePlaces* places) {
    if (places == nullptr) {
        return {};
    }
    return PlacesText(letters, places->place(letters.cd), places->place(letters.flash));
}

std::string PlacesText(const TokenLetters& letters, const std::optional<platform::DrivePlace>& cd,
                       const std::optional<platform::DrivePlace>& flash) {
    std::string text;
    // The loop visits cd and then flash. The separator is added only once text is non-empty, so an
    // absent first place leaves no leading comma.
    for (const auto& [letter, place] : {std::pair{letters.cd, &cd}, std::pair{letters.flash, &flash}}) {
        if (letter != 0 && place->has_value()) {
            text += (text.empty() ? "" : ", ") + LetterText(letter) + ": " + PlaceText(**place);
        }
    }
    return text;
}

std::string PermissionAdviceText(const std::vector<platform::NodeProblem>& problems,
                                 std::string_view rulesFile) {
    if (problems.empty()) {
        return {};
    }
    const auto fill = [](std::uint32_t id, std::initializer_list<std::string_view> words) {
        std::string text = device::LoadString(id);
        // mark advances from "%1" to "%2" after each word, so the n-th word replaces the first %n.
        // A mark missing from the text just skips that word.
        char mark[] = "%1";
        for (const std::string_view word : words) {
            if (const auto at = text.find(mark); at != std::string::npos) {
                text.replace(at, 2, word);
            }
            ++mark[1];
        }
        return text;
    };
    std::string text = device::LoadString(device::IDS_UI_NODES_DENIED) + "\n";
    for (const auto& p : problems) {
        text += "  " + fill(device::IDS_UI_NODE_DENIED, {p.node, p.what}) + "\n";
    }
    return text + fill(device::IDS_UI_INSTALL_UDEV_RULE, {rulesFile});
}

std::uint32_t ClampSelection(std::uint32_t selected, std::size_t tokenCount) {
    // An index past the end of the list falls back to the first token, including when the list is
    // empty.
    return selected < tokenCount ? selected : 0;
}

TabPlan PlanTabs(const TokenLetters& letters, int previousCdTab, int previousFlashTab) {
    TabPlan plan;
    // The indices of absent pages keep the values passed in. Tab 0 is always the device page, CD
    // is tab 1 when present, and flash takes the next index: 1 when it is alone, 2 when both are
    // present.
    plan.cdTab = previousCdTab;
    plan.flashTab = previousFlashTab;
    plan.titles.push_back(LoadString(device::IDS_UI_TAB_DEVICE));
    int next = 1;
    if (letters.cd != 0) {
        plan.titles.push_back(LoadString(device::IDS_UI_TAB_CD_PREFIX) + LetterText(letters.cd) + ":)");
        plan.cdTab = 1;
        next = 2;
    }
    if (letters.flash != 0) {
        plan.flashTab = next;
        plan.titles.push_back(LoadString(device::IDS_UI_TAB_FLASH_PREFIX) + LetterText(letters.flash) + ":)");
    }
    return plan;
}

std::string SectorsToMiBText(std::uint32_t sectors) {
    // The result is truncated: 2,099,199 sectors shows as 1024.
    return std::to_string(sectors >> kSectorsPerMiBShift);
}

std::string FreeSpaceText(std::uint64_t freeBytes) {
    // The result is whole MiB, cut to 32 bits after the shift.
    return std::to_string(static_cast<std::uint32_t>(freeBytes >> kBytesPerMiBShift));
}

std::string VidPidPart(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    std::string text = buffer;
    // A three-digit value gets one leading zero: 0x4b4 becomes "04b4".
    if (text.size() < 4) {
        text.insert(0, "0");
    }
    return text;
}

std::string VidPidText(std::uint32_t vid, std::uint32_t pid) {
    // The PID comes first, joined to the VID by an underscore.
    return VidPidPart(pid) + "_" + VidPidPart(vid);
}

std::array<InfoRow, kInfoRowCount> DeviceInfoRows(std::span<const std::uint8_t> record,
                                                  std::uint32_t currentInterface, std::uint32_t vid,
                                                  std::uint32_t pid) {
    const std::uint32_t other = Le32At(record, kOtherDiskSize);
    const std::uint32_t main = Le32At(record, kMainDiskSize);
    // The flash size comes from the other-disk field when it is nonzero, otherwise from the
    // main-disk field. When both are 0, the row's value is empty.
    const std::uint32_t flash = other != 0 ? other : main;
    // Any nonzero current interface is shown as CCID, and zero is shown as HID.
    return {{
        {LoadString(device::IDS_UI_ROW_SERIAL), ByteText(record, kSerial)},
        {LoadString(device::IDS_UI_ROW_MANUFACTURER), ByteText(record, kManufacturer)},
        {LoadString(device::IDS_UI_ROW_CD_SIZE), SectorsToMiBText(Le32At(record, kCdSize))},
        {LoadString(device::IDS_UI_ROW_FLASH_SIZE), flash != 0 ? SectorsToMiBText(flash) : std::string()},
        {LoadString(device::IDS_UI_ROW_INTERFACE),
         LoadString(currentInterface != 0 ? device::IDS_UI_INTERFACE_CCID : device::IDS_UI_INTERFACE_HID)},
        {LoadString(device::IDS_UI_ROW_FIRMWARE), ByteText(record, kFirmware)},
        {LoadString(device::IDS_UI_ROW_VIDPID), VidPidText(vid, pid)},
    }};
}

}  // namespace vivev::ui
