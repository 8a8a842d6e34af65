#include "smartcard/admin_check.h"

#include <vector>

#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"
#include "smartcard/keplet.h"

namespace {

// Service results that mean there is no smart-card service or no reader to talk to.
constexpr std::uint32_t kNoService = 0x8010001D;
constexpr std::uint32_t kServiceStopped = 0x8010001E;
constexpr std::uint32_t kNoReadersAvailable = 0x8010002E;

constexpr std::uint16_t kWrongPin = 0x6300;
constexpr std::uint16_t kBlocked = 0x6983;

AdminCheckOutcome ListingFailure(std::uint32_t code) {
    if (code == kNoService || code == kServiceStopped || code == kNoReadersAvailable) {
        return AdminCheckOutcome::NoSmartCardService;
    }
    return AdminCheckOutcome::UnknownError;
}

AdminCheckOutcome LoginFailure(std::uint32_t code) {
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
        return ListingFailure(e.code);
    }

    int opened = 0;
    for (const std::u16string& name : names) {
        try {
            keplet.Connect(name);
            ++opened;
        } catch (const std::exception&) {
            // A reader whose token does not open is not counted.
        }
    }
    if (opened > 1) {
        return AdminCheckOutcome::MoreThanOneToken;
    }
    if (opened == 0) {
        return AdminCheckOutcome::NoToken;
    }
    return AdminCheckOutcome::Ok;
}

}  // namespace

AdminCheckOutcome RunAdminCheck(IReaderSource& readers, const PinPrompt& askPin) {
    CKeplet keplet(readers);
    if (const AdminCheckOutcome opened = OpenSingleToken(keplet); opened != AdminCheckOutcome::Ok) {
        return opened;
    }

    std::optional<std::u16string> pin = askPin();
    if (!pin) {
        return AdminCheckOutcome::Cancelled;
    }
    if (pin->empty()) {
        return AdminCheckOutcome::EmptyPin;
    }

    ISCardConnection* sender = keplet.Sender();
    sender->BeginTransaction();  // its result changes nothing: the login runs either way
    AdminCheckOutcome outcome = AdminCheckOutcome::Ok;
    try {
        keplet.LoginAdmin(*pin);
    } catch (const CAException& e) {
        outcome = LoginFailure(e.code);
    } catch (const std::exception&) {
        outcome = AdminCheckOutcome::UnknownError;
    }
    libapdu::SecureWipe(*pin);
    sender->EndTransaction();
    keplet.Close();
    return outcome;
}

AdminPinTries ReadAdminPinTries(IReaderSource& readers) {
    CKeplet keplet(readers);
    AdminPinTries tries;
    tries.outcome = OpenSingleToken(keplet);
    if (tries.outcome != AdminCheckOutcome::Ok) {
        return tries;
    }
    try {
        const libapdu::PinInfo info = keplet.AdminPinInfo();
        tries.left = info.triesLeft;
        tries.max = info.triesMax;
    } catch (const std::exception&) {
        tries.outcome = AdminCheckOutcome::UnknownError;
    }
    keplet.Close();
    return tries;
}

TokenReader FindTokenReader(IReaderSource& readers, const std::u16string& serial, bool soleToken) {
    // By name first, without connecting: other programs may be checking PINs on the other readers
    // right now, inside transactions that a connection would have to wait for or be refused by.
    std::vector<ReaderState> all;
    try {
        all = readers.ListReaders();
    } catch (const CAException& e) {
        return {ListingFailure(e.code), {}};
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
        return {ListingFailure(e.code), {}};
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
    ISCardConnection* sender = keplet.Sender();
    sender->BeginTransaction();
    AdminCheckOutcome outcome = AdminCheckOutcome::Ok;
    try {
        keplet.LoginAdmin(pin);
    } catch (const CAException& e) {
        outcome = LoginFailure(e.code);
    } catch (const std::exception&) {
        outcome = AdminCheckOutcome::UnknownError;
    }
    libapdu::SecureWipe(pin);
    sender->EndTransaction();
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
    }
    return "?";
}
