#pragma once
// Volume labels: the FAT label field holds at most 11 bytes of the DOS code page, so a label the
// user types is encoded in code page 866 (Latin and Cyrillic) or refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vivev::ui {

inline constexpr std::size_t kMaxLabelChars = 11;

enum class LabelError { TooLong, NotEncodable };

struct EncodedLabel {
    std::string bytes;  // code page 866, no terminator; empty means "no label"
    std::optional<LabelError> error;

    bool ok() const { return !error.has_value(); }
};

// Encodes a UTF-16 label. Control characters and characters outside code page 866 are refused,
// as is a label of more than 11 characters.
EncodedLabel EncodeLabelCp866(std::u16string_view label);

// The code-page-866 byte of one character, or nothing.
std::optional<unsigned char> Cp866Byte(char16_t ch);

// The formatter's label buffer: 1024 zero-filled bytes holding the encoded label.
inline constexpr std::size_t kLabelBufferBytes = 1024;

}  // namespace vivev::ui
