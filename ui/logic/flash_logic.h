#pragma once
// Texts of the flash page that depend on the partition.

#include <string>

namespace vivev::ui {

// "Форматировать <label> (F:)", the caption of the format warning.
std::string FormatWarningCaption(const std::string& labelUtf8, char driveLetter);

// The root of a drive as the file-system port takes it: u"F:\".
std::u16string DriveRoot(char driveLetter);

}  // namespace vivev::ui
