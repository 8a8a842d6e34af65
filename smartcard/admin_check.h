#pragma once
// The administrator check that guards the CD-ROM operations: exactly one token of the product line
// must be attached, and the user must know its administrator PIN. Shared by the GUI and the CLI; the
// PIN prompt is theirs.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "smartcard/reader_source.h"

namespace vivev::smartcard {

enum class AdminCheckOutcome {
    Ok,                // exactly one token, PIN accepted
    Cancelled,         // the user closed the PIN prompt
    MoreThanOneToken,  // no PIN was asked
    NoToken,           // no reader holds a usable token of the line; no PIN was asked
    EmptyPin,          // nothing was sent to the card
    WrongPin,
    Blocked,
    UnknownError,        // any other refusal of the PIN by the card
    NoSmartCardService,  // the service is not running (or stopped during the check), or no reader is usable
    ReaderListFailed,    // the readers could not be listed for another reason; no PIN was asked
    LoginFailed,         // the check failed outside the card's own refusals (not a card error)
    CardReset,           // the card was reset or taken out during the check, also on the one retry
    PinTooLong,          // longer than the card takes (kMaxPinBytes); nothing was sent
    PinNotEncodable,     // a character the card's PIN encoding cannot hold; nothing was sent
};

// The dialog reads the PIN into a buffer of 260 characters, so at most 259 are taken; the command
// line cuts a PIN from standard input the same way.
inline constexpr std::size_t kPinInputMaxChars = 259;

// Shows the PIN prompt; returns the PIN typed, or nothing when the user cancelled.
using PinPrompt = std::function<std::optional<std::u16string>()>;

// Lists the readers, connects to each (counting the tokens that open), asks for the PIN when there is
// exactly one, and checks it inside a card transaction. The token is closed again on every path.
// A card reset (another program resetting the card) is met with one more try of the whole sequence,
// the PIN asked once; a second reset ends with CardReset.
AdminCheckOutcome RunAdminCheck(IReaderSource& readers, const PinPrompt& askPin);

// The administrator PIN's tries, read without presenting a PIN. `outcome` is Ok, MoreThanOneToken,
// NoToken, NoSmartCardService, ReaderListFailed, CardReset or UnknownError; the counts are
// meaningful only with Ok.
struct AdminPinTries {
    AdminCheckOutcome outcome = AdminCheckOutcome::UnknownError;
    int left = 0;
    int max = 0;
};
AdminPinTries ReadAdminPinTries(IReaderSource& readers);

// The reader that holds the card of the token with this serial number, for work on several tokens at
// once, where "the one token" does not exist. A reader whose name carries the serial (as a reader
// built into the token names itself) wins; otherwise, with `soleToken` (only one token plugged in),
// the one reader of the line. `outcome` is Ok, NoToken, MoreThanOneToken or NoSmartCardService.
struct TokenReader {
    AdminCheckOutcome outcome = AdminCheckOutcome::NoToken;
    std::u16string name;
};
TokenReader FindTokenReader(IReaderSource& readers, const std::u16string& serial, bool soleToken);

// Checks the administrator PIN on the card in one named reader, inside a card transaction. Wipes
// `pin`. Ok, NoToken (no applet of the line answers), EmptyPin, WrongPin, Blocked or UnknownError.
AdminCheckOutcome CheckAdminPinOn(IReaderSource& readers, const std::u16string& reader, std::u16string& pin);

const char* AdminCheckOutcomeName(AdminCheckOutcome outcome);

}  // namespace vivev::smartcard
