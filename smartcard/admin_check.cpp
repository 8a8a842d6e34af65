#include "smartcard/admin_check.h"

#include <algorithm>
#include <array>
#include <vector>

#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"
#include "smartcard/keplet.h"

namespace vivev::smartcard {

namespace {

// Service results that mean there is no smart-card service or no reader to talk to, also when the
// service went away in the middle (the client library then reports a lost link).
constexpr std::array<std::uint32_t, 5> kServiceGone = {
    0x8010001D,  // no service
    0x8010001E,  // service stopped
    0x8010002E,  // no readers available
    0x80100013,  // communication with the service failed
    0x80100017,  // reader unavailable
};
// The card was reset or taken out under the connection, or is being reset by another program right
// now (not powered or not answering for a moment).
constexpr std::array<std::uint32_t, 5> kCardGone = {
    kCardResetCode, kCardRemovedCode,
    0x8010000C,  // no smart card
    0x80100066,  // the card is not answering
    0x80100067,  // the card is not powered
};

constexpr std::uint16_t kWrongPin = 0x6300;
constexpr std::uint16_t kBlocked = 0x6983;

bool In(const auto& codes, std::uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// What a service or card failure means when no PIN answer is behind it; `other` otherwise.
AdminCheckOutcome ServiceFailure(std::uint32_t code, AdminCheckOutcome other) {
    if (In(kServiceGone, code)) {
        return AdminCheckOutcome::NoSmartCardService;
    }
    if (In(kCardGone, code)) {
        return AdminCheckOutcome::CardReset;
    }
    return other;
}

AdminCheckOutcome LoginFailure(std::uint32_t code) {
    if (const AdminCheckOutcome gone = ServiceFailure(code, AdminCheckOutcome::Ok);
        gone != AdminCheckOutcome::Ok) {
        return gone;
    }
    switch (static_cast<std::uint16_t>(code & 0xFFFF)) {
        case kWrongPin:
            return AdminCheckOutcome::WrongPin;
        case kBlocked:
            return AdminCheckOutcome::Blocked;
        default:
            return AdminCheckOutcome::UnknownError;
    }
}

// Opens the one token of the line on `keplet`; Ok only when exactly one opened.
AdminCheckOutcome OpenSingleToken(CKeplet& keplet) {
    std::vector<std::u16string> names;
    try {
        keplet.ListTokenReaders(names);
    } catch (const CAException& e) {
        return ServiceFailure(e.code, AdminCheckOutcome::ReaderListFailed);
    }

    int opened = 0;
    AdminCheckOutcome why = AdminCheckOutcome::NoToken;
    for (const std::u16string& name : names) {
        try {
            keplet.Connect(name);
            ++opened;
        } catch (const CAException& e) {
            // A reader whose token does not open is not counted; a service or card that went away
            // is remembered, so the user is not told the token lacks the function.
            why = ServiceFailure(e.code, why);
        } catch (const std::exception&) {
        }
    }
    if (opened > 1) {
        return AdminCheckOutcome::MoreThanOneToken;
    }
    if (opened == 0) {
        return why == AdminCheckOutcome::NoToken && keplet.ResetWhileListing() ? AdminCheckOutcome::CardReset
                                                                               : why;
    }
    return AdminCheckOutcome::Ok;
}

// One pass: open the token, ask for the PIN when `pin` holds none yet, check it.
AdminCheckOutcome CheckOnce(IReaderSource& readers, const PinPrompt& askPin,
                            std::optional<std::u16string>& pin) {
    CKeplet keplet(readers);
    if (const AdminCheckOutcome opened = OpenSingleToken(keplet); opened != AdminCheckOutcome::Ok) {
        return opened;
    }
    if (!pin) {
        pin = askPin();
        if (!pin) {
            return AdminCheckOutcome::Cancelled;
        }
        if (pin->empty()) {
            return AdminCheckOutcome::EmptyPin;
        }
    }

    AdminCheckOutcome outcome = AdminCheckOutcome::Ok;
    {
        const CardTransaction held(*keplet.Sender());
        try {
            keplet.LoginAdmin(*pin);
        } catch (const CPinNotSendable& e) {
            outcome = e.reason == CPinNotSendable::Reason::TooLong ? AdminCheckOutcome::PinTooLong
                                                                   : AdminCheckOutcome::PinNotEncodable;
        } catch (const CAException& e) {
            outcome = LoginFailure(e.code);
        } catch (const std::exception&) {
            outcome = AdminCheckOutcome::LoginFailed;
        }
    }
    // A reset that the service reports only at the end of the transaction still took the
    // selection away: a refusal the card gave then is no verdict on the PIN.
    if ((outcome == AdminCheckOutcome::UnknownError || outcome == AdminCheckOutcome::LoginFailed) &&
        keplet.ResetSinceConnect()) {
        outcome = AdminCheckOutcome::CardReset;
    }
    keplet.Close();
    return outcome;
}

}  // namespace

AdminCheckOutcome RunAdminCheck(IReaderSource& readers, const PinPrompt& askPin) {
    std::optional<std::u16string> pin;
    AdminCheckOutcome outcome = CheckOnce(readers, askPin, pin);
    if (outcome == AdminCheckOutcome::CardReset) {
        // Another program reset the card (or it was re-seated): once more from the start, with the
        // PIN already typed. Nothing was verified, so no try was spent.
        outcome = CheckOnce(readers, askPin, pin);
    }
    if (pin) {
        libapdu::SecureWipe(*pin);
    }
    return outcome;
}

AdminPinTries ReadAdminPinTries(IReaderSource& readers) {
    AdminPinTries tries;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CKeplet keplet(readers);
        tries.outcome = OpenSingleToken(keplet);
        if (tries.outcome != AdminCheckOutcome::Ok) {
            if (tries.outcome == AdminCheckOutcome::CardReset) {
                continue;
            }
            return tries;
        }
        try {
            const libapdu::PinInfo info = keplet.AdminPinInfo();
            if (keplet.ResetSinceConnect()) {
                tries.outcome = AdminCheckOutcome::CardReset;
                continue;
            }
            tries.left = info.triesLeft;
            tries.max = info.triesMax;
        } catch (const CAException& e) {
            tries.outcome = ServiceFailure(e.code, AdminCheckOutcome::UnknownError);
        } catch (const std::exception&) {
            tries.outcome = AdminCheckOutcome::UnknownError;
        }
        keplet.Close();
        if (tries.outcome != AdminCheckOutcome::CardReset) {
            break;
        }
    }
    return tries;
}

TokenReader FindTokenReader(IReaderSource& readers, const std::u16string& serial, bool soleToken) {
    // By name first, without connecting: other programs may be checking PINs on the other readers
    // right now, inside transactions that a connection would have to wait for or be refused by.
    std::vector<ReaderState> all;
    try {
        all = readers.ListReaders();
    } catch (const CAException& e) {
        return {ServiceFailure(e.code, AdminCheckOutcome::ReaderListFailed), {}};
    }
    for (const ReaderState& r : all) {
        if (!serial.empty() && r.cardPresent && r.name.find(serial) != std::u16string::npos) {
            return {AdminCheckOutcome::Ok, r.name};
        }
    }
    if (!soleToken) {
        return {AdminCheckOutcome::NoToken, {}};
    }
    CKeplet keplet(readers);
    std::vector<std::u16string> names;
    try {
        keplet.ListTokenReaders(names);
    } catch (const CAException& e) {
        return {ServiceFailure(e.code, AdminCheckOutcome::ReaderListFailed), {}};
    }
    if (names.empty()) {
        return {AdminCheckOutcome::NoToken, {}};
    }
    if (names.size() > 1) {
        return {AdminCheckOutcome::MoreThanOneToken, {}};
    }
    return {AdminCheckOutcome::Ok, names.front()};
}

AdminCheckOutcome CheckAdminPinOn(IReaderSource& readers, const std::u16string& reader, std::u16string& pin) {
    if (pin.empty()) {
        return AdminCheckOutcome::EmptyPin;
    }
    CKeplet keplet(readers);
    try {
        keplet.Connect(reader);
    } catch (const std::exception&) {
        libapdu::SecureWipe(pin);
        return AdminCheckOutcome::NoToken;
    }
    AdminCheckOutcome outcome = AdminCheckOutcome::Ok;
    {
        const CardTransaction held(*keplet.Sender());
        try {
            keplet.LoginAdmin(pin);
        } catch (const CAException& e) {
            outcome = LoginFailure(e.code);
        } catch (const std::exception&) {
            outcome = AdminCheckOutcome::UnknownError;
        }
    }
    libapdu::SecureWipe(pin);
    keplet.Close();
    return outcome;
}

const char* AdminCheckOutcomeName(AdminCheckOutcome outcome) {
    switch (outcome) {
        case AdminCheckOutcome::Ok:
            return "ok";
        case AdminCheckOutcome::Cancelled:
            return "cancelled";
        case AdminCheckOutcome::MoreThanOneToken:
            return "more than one token";
        case AdminCheckOutcome::NoToken:
            return "no token";
        case AdminCheckOutcome::EmptyPin:
            return "empty PIN";
        case AdminCheckOutcome::WrongPin:
            return "wrong PIN";
        case AdminCheckOutcome::Blocked:
            return "blocked";
        case AdminCheckOutcome::UnknownError:
            return "unknown error";
        case AdminCheckOutcome::NoSmartCardService:
            return "no smart-card service";
        case AdminCheckOutcome::ReaderListFailed:
            return "reader list failed";
        case AdminCheckOutcome::LoginFailed:
            return "login failed";
        case AdminCheckOutcome::CardReset:
            return "card reset or removed";
        case AdminCheckOutcome::PinTooLong:
            return "PIN too long";
        case AdminCheckOutcome::PinNotEncodable:
            return "PIN not encodable";
    }
    return "?";
}

}  // namespace vivev::smartcard
