#pragma once
// Questions to the person at the terminal: confirmation, the administrator PIN and its check.

#include <optional>
#include <string>

#include "smartcard/reader_source.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli {

// Yes only from a person at a terminal (or --yes): a script never destroys data by accident.
bool Confirm(const std::string& question, bool yes);

// Standard input without the C library's buffer: a typed PIN then sits only in strings the program
// wipes. Call before anything reads standard input.
void UnbufferedInput();

// The PIN from standard input (`fromStdin`) or typed without echo at the terminal. The line it was
// read from is wiped; the caller wipes the result (libapdu::SecureWipe).
std::optional<std::u16string> ReadPin(bool fromStdin);

// The administrator check before `op`: kOk, or the exit code of the refusal (already reported).
int AdminCheck(smartcard::IReaderSource& readers, ui::CdOperation op, bool pinStdin);
// The exit code for an administrator check that did not succeed.
int AdminExit(smartcard::AdminCheckOutcome outcome);

}  // namespace vivev::cli
