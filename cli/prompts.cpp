#include "cli/prompts.h"

#include <iostream>

#include <utf8.h>

#include "cli/exit_codes.h"
#include "cli/output.h"
#include "device/string_table.h"
#include "platform/console.h"
#include "smartcard/admin_check.h"

namespace vivev::cli {

bool Confirm(const std::string& question, bool yes) {
    if (yes) {
        return true;
    }
    if (!platform::console::InputIsTerminal()) {
        std::cerr << "vivev: " << question << "\nvivev: not confirmed (no terminal; pass --yes)\n";
        return false;
    }
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "да";
}

std::optional<std::u16string> ReadPin(bool fromStdin) {
    std::string line;
    if (fromStdin) {
        if (!std::getline(std::cin, line)) {
            std::cerr << "vivev: standard input ended before a PIN line\n";
            return std::nullopt;
        }
    } else {
        if (!platform::console::InputIsTerminal()) {
            std::cerr << "vivev: no terminal to ask for the PIN (use --pin-stdin)\n";
            return std::nullopt;
        }
        std::cerr << Text(device::IDS_UI_PIN_PROMPT) << " " << std::flush;
        bool got = false;
        {
            platform::console::EchoOff quiet;
            got = static_cast<bool>(std::getline(std::cin, line));
        }
        std::cerr << "\n";
        if (!got) {
            return std::nullopt;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::u16string pin;
    try {
        pin = utf8::utf8to16(line);
    } catch (const utf8::exception&) {
        std::cerr << "vivev: the PIN is not valid UTF-8\n";
        return std::nullopt;
    }
    // Taken as the dialog takes it: its first 259 characters.
    if (pin.size() > smartcard::kPinInputMaxChars) {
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
