#pragma once
// vivev: the command-line front end over the same layers and outcome texts as the desktop shell.

#include <cstdint>

#include "platform/host.h"
#include "smartcard/reader_source.h"

namespace vivev::cli {

// Exit codes, one per kind of outcome; printed by --help.
enum Exit : int {
    kOk = 0,
    kFailed = 1,     // the device refused or failed the operation
    kUsage = 2,      // bad arguments, unreadable or unfitting file, label not encodable
    kNoDevice = 3,   // no token, or none with that drive letter
    kCancelled = 4,  // the confirmation or the PIN prompt was declined
    kWrongPin = 5,
    kPinBlocked = 6,
    kAdminRefused = 7,  // more than one token, no token's card, no smart-card service, empty PIN
    kVerifyFailed = 8,  // the CD-ROM partition reads back different from the image
};

// Runs one command line against `host`; `readers` is the smart-card service for the PIN check.
int Run(int argc, char** argv, platform::Host& host, IReaderSource& readers);

}  // namespace vivev::cli
