/*
 * Builds the format warning's caption and a drive's root path from a drive letter.
 */
#include "ui/logic/flash_logic.h"

#include "device/string_table.h"

namespace vivev::ui {

std::string FormatWarningCaption(const std::string& labelUtf8, char driveLetter) {
    return device::LoadString(device::IDS_UI_FORMAT) + " " + labelUtf8 + " (" + std::string(1, driveLetter) +
           ":)";
}

std::u16string DriveRoot(char driveLetter) {
    // Going through unsigned char maps a byte above 127 to U+0080..U+00FF instead of a negative
    // value.
    return std::u16string{static_cast<char16_t>(static_cast<unsigned char>(driveLetter)), u':', u'\\'};
}

}  // namespace vivev::ui
