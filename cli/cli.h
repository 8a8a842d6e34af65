#pragma once
// vivev: the command-line front end over the same layers and outcome texts as the desktop shell.

#include "cli/exit_codes.h"
#include "platform/host.h"
#include "smartcard/reader_source.h"

namespace vivev::cli {

// Picks the language of every text once: --lang in `argv`, else VIVEV_LANG or the locale. Run does
// this itself; a front end that says something before Run calls it first.
void ChooseLanguage(int argc, char** argv);

// Runs one command line against `host`; `readers` is the smart-card service for the PIN check.
int Run(int argc, char** argv, platform::Host& host, smartcard::IReaderSource& readers);

}  // namespace vivev::cli
