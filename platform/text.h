#pragma once
// ASCII case-insensitive comparisons of the names the ports deal in (device ids, paths, value
// names): the system compares them without regard to case.

#include <string_view>

namespace vivev::platform {

constexpr char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i]) != asciiUpper(b[i])) {
            return false;
        }
    }
    return true;
}

constexpr bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

static_assert(startsWithNoCase("usb#root_hub20", "USB#ROOT_HUB"));
static_assert(!startsWithNoCase("USB", "USB#"));

}  // namespace vivev::platform
