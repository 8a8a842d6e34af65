#pragma once
// The exit codes of vivev, one per kind of outcome, and the one list that --help prints them from.
// Free of other headers so tests and scripts can name the codes too.

#include <array>
#include <string>

#include "cli/cli_text.h"

namespace vivev::cli {

enum Exit : int {
    kOk = 0,
    kFailed = 1,     // the device refused or failed the operation
    kUsage = 2,      // bad arguments, unreadable or unfitting file, label not encodable
    kNoDevice = 3,   // no token, or none with that drive letter
    kCancelled = 4,  // the confirmation or the PIN prompt was declined
    kWrongPin = 5,
    kPinBlocked = 6,
    kAdminRefused = 7,  // more than one token, no token's card, no smart-card service, empty PIN, a PIN
                        // the card cannot take, the card reset or removed during the check
    kVerifyFailed = 8,  // the CD-ROM partition reads back different from the image
    kSomeFailed = 9,    // provision: at least one selected token did not finish every step
};

struct ExitCodeHelp {
    Exit code;
    CliText meaning;
};

// In code order; a new code is added here and --help shows it.
inline constexpr std::array kExitCodeHelp = {
    ExitCodeHelp{kOk, CliText::ExitDone},
    ExitCodeHelp{kFailed, CliText::ExitFailed},
    ExitCodeHelp{kUsage, CliText::ExitUsage},
    ExitCodeHelp{kNoDevice, CliText::ExitNoDevice},
    ExitCodeHelp{kCancelled, CliText::ExitCancelled},
    ExitCodeHelp{kWrongPin, CliText::ExitWrongPin},
    ExitCodeHelp{kPinBlocked, CliText::ExitPinBlocked},
    ExitCodeHelp{kAdminRefused, CliText::ExitAdminRefused},
    ExitCodeHelp{kVerifyFailed, CliText::ExitVerifyFailed},
    ExitCodeHelp{kSomeFailed, CliText::ExitSomeFailed},
};

// "Exit codes: 0 done, 1 the device failed, ...", wrapped for a terminal.
std::string ExitCodesFooter();

}  // namespace vivev::cli
