#include "cli/prompts.h"
#include "cli/cli_text.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

#include <utf8.h>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "crypto/crypto.h"
#include "device/string_table.h"
#include "libapdu/pin_encoding.h"
#include "platform/console.h"
#include "smartcard/admin_check.h"

namespace vivev::cli {

bool Confirm(const std::string& question, bool yes) {
    if (yes) {
        return true;
    }
    if (!platform::console::InputIsTerminal()) {
        std::cerr << "vivev: " << question << "\nvivev: " << Text(CliText::NotConfirmed) << "\n";
        return false;
    }
    std::cerr << question << " " << Text(CliText::YesNo) << " " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "да";
}

namespace {

// Room made before a PIN line is read, so the string never moves while it grows: a move would
// leave a copy of the PIN behind in freed memory.
constexpr std::size_t kPinLineRoom = 16 * 1024;

// Overwrites a line that held a PIN when the scope ends, however it ends.
class WipedLine {
public:
    WipedLine() { text.reserve(kPinLineRoom); }
    ~WipedLine() {
        crypto::Wipe(text.data(), text.size());
        text.clear();
    }
    WipedLine(const WipedLine&) = delete;
    WipedLine& operator=(const WipedLine&) = delete;

    std::string text;
};

}  // namespace

void UnbufferedInput() {
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

std::optional<std::u16string> ReadPin(bool fromStdin) {
    WipedLine line;
    if (fromStdin) {
        if (!std::getline(std::cin, line.text)) {
            std::cerr << "vivev: " << Text(CliText::PinInputEnded) << "\n";
            return std::nullopt;
        }
    } else {
        if (!platform::console::InputIsTerminal()) {
            std::cerr << "vivev: " << Text(CliText::NoTerminalForPin) << "\n";
            return std::nullopt;
        }
        std::cerr << Text(device::IDS_UI_PIN_PROMPT) << " " << std::flush;
        bool got = false;
        {
            platform::console::EchoOff quiet;
            got = static_cast<bool>(std::getline(std::cin, line.text));
        }
        std::cerr << "\n";
        if (!got) {
            return std::nullopt;
        }
    }
    if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
    }
    // Never more UTF-16 units than UTF-8 bytes; and never held inside the string itself, so that
    // handing it on moves the characters' memory rather than copying them.
    std::u16string pin;
    pin.reserve(std::max<std::size_t>(line.text.size(), 32));
    try {
        utf8::utf8to16(line.text.begin(), line.text.end(), std::back_inserter(pin));
    } catch (const utf8::exception&) {
        libapdu::SecureWipe(pin);
        std::cerr << "vivev: " << Text(CliText::PinNotUtf8) << "\n";
        return std::nullopt;
    }
    // Taken as the dialog takes it: its first 259 characters; the rest is wiped, not just cut off.
    if (pin.size() > smartcard::kPinInputMaxChars) {
        crypto::Wipe(pin.data() + smartcard::kPinInputMaxChars,
                     (pin.size() - smartcard::kPinInputMaxChars) * sizeof(char16_t));
        pin.resize(smartcard::kPinInputMaxChars);
    }
    return pin;
}

int AdminCheck(smartcard::IReaderSource& readers, ui::CdOperation op, bool pinStdin) {
    const auto outcome = smartcard::RunAdminCheck(readers, [&] { return ReadPin(pinStdin); });
    if (outcome == smartcard::AdminCheckOutcome::Ok) {
        return kOk;
    }
    if (auto id = ui::AdminOutcomeMessage(outcome, op)) {
        Fail(*id);
    }
    return AdminExit(outcome);
}

int AdminExit(smartcard::AdminCheckOutcome outcome) {
    switch (outcome) {
        case smartcard::AdminCheckOutcome::Cancelled:
            return kCancelled;
        case smartcard::AdminCheckOutcome::WrongPin:
            return kWrongPin;
        case smartcard::AdminCheckOutcome::Blocked:
            return kPinBlocked;
        default:
            return kAdminRefused;
    }
}

}  // namespace vivev::cli
