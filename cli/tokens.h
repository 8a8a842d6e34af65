#pragma once
// The plugged tokens as the commands see them, drive-letter arguments, and the interface names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/phi_token.h"
#include "platform/places.h"

namespace vivev::cli {

struct Listed {
    device::TokenDriveEntry letters;
    PhiDeviceInfo info{};
    std::uint32_t current = 0;
    std::uint32_t defaultIface = 0;
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
    // Where the units are on this machine; nothing where it names no nodes.
    std::optional<platform::DrivePlace> cdPlace;
    std::optional<platform::DrivePlace> flashPlace;
};

// A plugged token that kept failing its questions: where it is and why.
struct Unreadable {
    device::TokenDriveEntry letters;
    std::string serial;  // when it answered that much
    device::CPhiException error;
};

// A fixed-size text field of a device record, up to its first NUL.
std::string Field(const char* p, std::size_t n);

// Every plugged token with its facts and, from `places` when given, its units' places. A token that
// goes away while it is asked is left out. One that keeps failing goes into `unreadable` when given,
// so that it does not hold up the others; without it, its error is thrown (CPhiException), as is
// that of a failed list itself.
std::vector<Listed> ListTokens(platform::IDrivePlaces* places = nullptr,
                               std::vector<Unreadable>* unreadable = nullptr);

// The unreadable token that owns `letter` as any of its drives.
const Unreadable* FindUnreadable(const std::vector<Unreadable>& tokens, char letter);
// What to tell a person about it: where it is and why it failed.
std::string UnreadableText(const Unreadable& token);
// "E: F: G:": the token's drives, each once.
std::string LettersText(const device::TokenDriveEntry& letters);

// The serial numbers of plugged tokens that `listed` lacks because the machine gave them no drive
// letter (it had none left); empty where the machine does not say.
std::vector<std::string> TokensWithoutLetters(platform::IDrivePlaces* places,
                                              const std::vector<Listed>& listed);
// What to tell a person about those tokens.
std::string WithoutLettersNote(const std::vector<std::string>& serials);

// "E", "e", "E:" or "E:\" -> 'E'.
std::optional<char> ParseDrive(const std::string& s);
// Whether a DRIVE argument names a device node or mount point rather than a letter.
bool IsPathArgument(const std::string& s);

// The token that owns `letter` as any of its drives.
const Listed* FindToken(const std::vector<Listed>& tokens, char letter);

// The token as list --json (brief) and info --json (full) print it.
nlohmann::json TokenJson(const Listed& t, bool full);

// The smart card's USB interface (PHI_INTERFACE_HID, PHI_INTERFACE_CCID): the names printed
// ("HID", "CCID") and the values the options take ("hid", "ccid").
const char* InterfaceName(std::uint32_t code);
std::optional<std::uint8_t> ParseInterface(std::string_view optionValue);
std::vector<std::string> InterfaceOptionValues();

}  // namespace vivev::cli
