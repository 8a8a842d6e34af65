/*
 * Turns the plugged tokens into records the commands print and look up. ListTokens asks the device
 * layer for each token's drive letters, then opens each token for its info, interface and USB ids,
 * retrying the whole pass when a token fails. FindToken and FindUnreadable match a drive letter
 * from ParseDrive against those records, and TokenJson turns a record into JSON. The interface
 * table maps a code to both its printed name and its option value, so the CLI options and the
 * printed output stay in step.
 */
#include "cli/tokens.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/cli_text.h"
#include "cli/output.h"
#include "device/string_table.h"
#include "ui/logic/main_window_logic.h"

namespace vivev::cli {

using device::CPhiToken;
using nlohmann::json;

namespace {

// One row per USB interface: its code, the name printed for it and the value an option takes.
struct InterfaceNames {
    std::uint8_t code;
    const char* shown;
    const char* option;
};
constexpr InterfaceNames kInterfaces[] = {
    {PHI_INTERFACE_HID, "HID", "hid"},
    {PHI_INTERFACE_CCID, "CCID", "ccid"},
};

// A letter of 0 means the token has no such drive and becomes JSON null.
json Letter(char c) {
    return c == 0 ? json(nullptr) : json(std::string(1, c));
}

json OrNull(const std::string& s) {
    return s.empty() ? json(nullptr) : json(s);
}

// Pads to at least four lowercase hex digits: 0x1a gives "001a".
std::string Hex4(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

}  // namespace

// strnlen stops at n, so a field filled to its end with no NUL still yields n characters.
std::string Field(const char* p, std::size_t n) {
    return std::string(p, strnlen(p, n));
}

std::vector<Listed> ListTokens(platform::IDrivePlaces* places, std::vector<Unreadable>* unreadable) {
    // A token unplugged while the list is read fails its questions; the list is then read again,
    // without it. A token that keeps failing is reported.
    constexpr int kAttempts = 3;
    // Each pass starts with empty results, so a token that failed on an earlier pass and has since
    // gone leaves no trace.
    for (int attempt = 1;; ++attempt) {
        std::vector<Listed> out;
        std::vector<Unreadable> failed;
        std::vector<device::TokenDriveEntry> entries;
        try {
            // A failure to list the drives at all is retried; on the third attempt it propagates
            // to the caller.
            CPhiToken::StGetTokenDrives({}, entries);
        } catch (const device::CPhiException&) {
            if (attempt == kAttempts) {
                throw;
            }
            continue;
        }
        for (const auto& e : entries) {
            Listed l;
            l.letters = e;
            // Set once GetInfo succeeds, so the serial is reported for a token that failed only on
            // a later question.
            bool infoRead = false;
            try {
                CPhiToken token(e.deviceLetter, e.vivevLetter, e.cdLetter);
                token.GetInfo(l.info);
                infoRead = true;
                token.GetInterface(l.current, l.defaultIface);
                std::tie(l.vid, l.pid) = token.GetVidPid();
            } catch (const device::CPhiException& error) {
                // The failing token is kept out of `out` and the next one is still asked.
                failed.push_back(
                    {e, infoRead ? Field(l.info.serialText, sizeof l.info.serialText) : std::string(),
                     error});
                continue;
            }
            // Places are looked up only for tokens that answered every question.
            if (places != nullptr) {
                l.cdPlace = places->place(e.cdLetter);
                l.flashPlace = places->place(e.vivevLetter);
            }
            out.push_back(l);
        }
        // A pass with no failures also clears any unreadable list left from before.
        if (failed.empty()) {
            if (unreadable != nullptr) {
                unreadable->clear();
            }
            return out;
        }
        // Any failure on attempt 1 or 2 discards this pass's results and reads the list again.
        if (attempt < kAttempts) {
            continue;
        }
        // On the third attempt without an unreadable list, the first failure is thrown and the
        // readable tokens are lost.
        if (unreadable == nullptr) {
            throw failed.front().error;
        }
        *unreadable = std::move(failed);
        return out;
    }
}

// A letter of 0 matches any token whose missing drive is also 0.
const Unreadable* FindUnreadable(const std::vector<Unreadable>& tokens, char letter) {
    for (const auto& t : tokens) {
        if (letter == t.letters.deviceLetter || letter == t.letters.vivevLetter ||
            letter == t.letters.cdLetter) {
            return &t;
        }
    }
    return nullptr;
}

std::string UnreadableText(const Unreadable& token) {
    std::string where = LettersText(token.letters);
    // The serial is empty when GetInfo itself failed, so only the letters are shown.
    if (!token.serial.empty()) {
        where += " (" + token.serial + ")";
    }
    return Text(CliText::TokenUnreadable, {where, Text(device::ResultMessageId(token.error.code))});
}

std::string LettersText(const device::TokenDriveEntry& letters) {
    std::string s;
    for (char c : {letters.deviceLetter, letters.vivevLetter, letters.cdLetter}) {
        // Skips absent drives and repeats: device 'E', flash 'E', cd 'F' gives "E: F:".
        if (c != 0 && s.find(c) == std::string::npos) {
            s += s.empty() ? "" : " ";
            s += c;
            s += ':';
        }
    }
    return s;
}

std::vector<std::string> TokensWithoutLetters(platform::IDrivePlaces* places,
                                              const std::vector<Listed>& listed) {
    std::vector<std::string> unseen;
    if (places == nullptr) {
        return unseen;
    }
    // Serials are compared with each listed token's serial field, so a token that has letters is
    // never reported here.
    for (auto& serial : places->tokensLackingLetters()) {
        const bool seen = std::any_of(listed.begin(), listed.end(), [&serial](const Listed& t) {
            return Field(t.info.serialText, sizeof t.info.serialText) == serial;
        });
        if (!seen) {
            unseen.push_back(std::move(serial));
        }
    }
    return unseen;
}

// Serials are joined with ", ", and their count is passed to the text as well.
std::string WithoutLettersNote(const std::vector<std::string>& serials) {
    std::string list;
    for (const auto& s : serials) {
        list += (list.empty() ? "" : ", ") + s;
    }
    return Text(CliText::TokensWithoutLetters, {std::to_string(serials.size()), list});
}

// Accepts a letter, then an optional ':', then an optional '\' or '/': "e:/" gives 'E', and "ee"
// or "E:x" give nothing.
std::optional<char> ParseDrive(const std::string& s) {
    if (s.empty() || s.size() > 3 || !std::isalpha(static_cast<unsigned char>(s[0])) ||
        (s.size() > 1 && s[1] != ':') || (s.size() > 2 && s[2] != '\\' && s[2] != '/')) {
        return std::nullopt;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

// Any '/' counts, so "E:/" is a path argument, while "E:\" is not.
bool IsPathArgument(const std::string& s) {
    return s.find('/') != std::string::npos;
}

const Listed* FindToken(const std::vector<Listed>& tokens, char letter) {
    for (const auto& t : tokens) {
        // A letter of 0 never matches, so a token lacking a drive is not found through its 0 slot.
        if (letter != 0 && (t.letters.deviceLetter == letter || t.letters.vivevLetter == letter ||
                            t.letters.cdLetter == letter)) {
            return &t;
        }
    }
    return nullptr;
}

json TokenJson(const Listed& t, bool full) {
    json j = {{"device", Letter(t.letters.deviceLetter)},
              {"flash", Letter(t.letters.vivevLetter)},
              {"cd", Letter(t.letters.cdLetter)},
              {"serial", Field(t.info.serialText, sizeof t.info.serialText)},
              {"manufacturer", Field(t.info.manufacturerText, sizeof t.info.manufacturerText)},
              {"firmware", Field(t.info.firmwareText, sizeof t.info.firmwareText)},
              {"interface", InterfaceName(t.current)},
              {"vid", Hex4(t.vid)},
              {"pid", Hex4(t.pid)},
              {"cdNode", OrNull(t.cdPlace ? t.cdPlace->node : std::string())},
              {"cdMount", OrNull(t.cdPlace ? t.cdPlace->mountPoint : std::string())},
              {"flashNode", OrNull(t.flashPlace ? t.flashPlace->node : std::string())},
              {"flashMount", OrNull(t.flashPlace ? t.flashPlace->mountPoint : std::string())}};
    if (full) {
        // The full form adds the default interface, sizes read from the device page rows, the
        // device type, the identity and the CD write-protect flag.
        j["defaultInterface"] = InterfaceName(t.defaultIface);
        // The sizes exactly as the device page shows them.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&t.info);
        // The rows are built from the raw bytes of the info record, so the MiB figures match the
        // page's own computation.
        const auto rows = ui::DeviceInfoRows({raw, sizeof t.info}, t.current, t.vid, t.pid);
        // The row text is parsed as a decimal number.
        j["cdSizeMiB"] = std::stoul(rows[ui::kCdSizeRow].value);
        j["flashSizeMiB"] = std::stoul(rows[ui::kFlashSizeRow].value);
        // A copy: the record is packed, and json would bind a reference to the unaligned field.
        const auto deviceType = t.info.deviceType;
        j["deviceType"] = deviceType;
        j["identity"] = Field(t.info.identityText, sizeof t.info.identityText);
        j["cdWriteProtected"] = t.info.cdWriteProtected != 0;
    }
    return j;
}

const char* InterfaceName(std::uint32_t code) {
    // Any code but CCID's is shown as HID, as the device page does.
    return code == PHI_INTERFACE_CCID ? kInterfaces[1].shown : kInterfaces[0].shown;
}

// Matches the option value exactly: "hid" gives the HID code, while "HID" gives nothing.
std::optional<std::uint8_t> ParseInterface(std::string_view optionValue) {
    for (const auto& i : kInterfaces) {
        if (optionValue == i.option) {
            return i.code;
        }
    }
    return std::nullopt;
}

// Listed in table order, HID then CCID.
std::vector<std::string> InterfaceOptionValues() {
    std::vector<std::string> out;
    for (const auto& i : kInterfaces) {
        out.emplace_back(i.option);
    }
    return out;
}

}  // namespace vivev::cli
