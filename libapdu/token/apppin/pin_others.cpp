/*
 * Handles PIN selection and verification for the families the program does not log in to.
 * CPinSimple selects without card traffic and keeps the identifier, its last element as the
 * reference, and a fresh PinInfo. The family classes add identifier lists, and for Olm, Gost and
 * DataStore, a VERIFY whose data carries the PIN after its length. The command data and command
 * bytes are wiped on every exit, including throws.
 */
#include "libapdu/token/apppin/pin_others.h"

#include "libapdu/apdu.h"
#include "libapdu/applet.h"
#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"

namespace libapdu {

namespace {
constexpr const char* kOlmUnit = R"(.\token\apppin\pin_olm)";
constexpr const char* kGostUnit = R"(.\token\apppin\pin_gost)";
constexpr const char* kDataStoreUnit = R"(.\token\apppin\pin_datastore)";
// Lines of the failing steps, carried in the exceptions.
enum class OlmLine : std::uint32_t {
    PinTooLong = 30,
};

enum class GostLine : std::uint32_t {
    PinTooLong = 43,
};

enum class DataStoreLine : std::uint32_t {
    PinTooLong = 66,
};
}  // namespace

void CPinSimple::SelectPin(const PinId& id) {
    selectedPath = id;
    // An empty identifier clears the path but keeps the previous reference.
    if (!id.empty()) {
        selectedRef = id.back();
    }
    info = PinInfo{};
    info.minLength = 1;
    info.maxLength = kMaxLength;
}

void CPinOlm::InitPinIds() {
    firstIds = {0x0001};
}

void CPinOlm::VerifyPin(const Bytes& pin) {
    // The length must fit the one-byte prefix: the PIN 31 32 33 34 is sent as 04 31 32 33 34.
    if (pin.size() >= 255) {
        throw CSCardException(LibCode::WrongPinLength, kOlmUnit, OlmLine::PinTooLong);
    }
    Bytes data;
    data.reserve(pin.size() + 1);
    WipeOnExit wipeData(data);
    data.push_back(static_cast<std::uint8_t>(pin.size()));
    data.insert(data.end(), pin.begin(), pin.end());
    Bytes command = MakeCommand(Cla::Iso, Ins::Verify, 0x00, 0x00, data, false);
    WipeOnExit wipeCommand(command);

    Bytes answer(kAnswerStatusOnly);
    applet->GetSender().Transmit(command, answer);
    IAppError& policy = applet->GetError();
    std::uint16_t sw = policy.GetStatusWord(answer);
    // This card answers a wrong PIN in two ways of its own.
    if (sw == 0x6982 || sw == 0x6416) {
        sw = 0x6300;
    }
    policy.CheckStatusWord(sw);
    info.verified = PinInfo::kVerified;
}

void CPinZant::InitPinIds() {
    // CAppletZant installs CInfoPlain, whose answer is always no, so on that applet the second
    // branch applies.
    if (applet->GetInfo().HasCapability()) {
        firstIds = {0x0011};
    } else {
        firstIds = {0x0001};
        adminIds = {0x0005};
    }
}

void CPinJava::InitPinIds() {
    firstIds = {0x0011};
    adminIds = {0x0021};
    thirdIds = {0x00FE};
}

void CPinGost::InitPinIds() {
    firstIds = {0x0002};
    adminIds = {0x0001};
}

void CPinGost::VerifyPin(const Bytes& pin) {
    VerifyWithLength(pin, 0x20, kGostUnit, static_cast<std::uint32_t>(GostLine::PinTooLong));
}

void CPinGost::VerifyWithLength(const Bytes& pin, std::uint8_t p1, const char* unit,
                                std::uint32_t tooLongLine) {
    if (pin.size() > kMaxLength) {
        throw CSCardException(LibCode::WrongPinLength, unit, tooLongLine);
    }
    Bytes data;
    data.reserve(pin.size() + 2);
    WipeOnExit wipeData(data);
    // The data is the reference's low byte, then the length, then the PIN: reference 0x0002 with
    // PIN 31 32 33 34 gives 02 04 31 32 33 34.
    data.push_back(static_cast<std::uint8_t>(selectedRef & 0xFF));
    data.push_back(static_cast<std::uint8_t>(pin.size()));
    data.insert(data.end(), pin.begin(), pin.end());
    Bytes command = MakeCommand(Cla::Proprietary, Ins::VerifyReference, p1, 0x00, data, false);
    WipeOnExit wipeCommand(command);

    Bytes answer(kAnswerStatusOnly);
    applet->GetSender().Transmit(command, answer);
    // Counted down before the status check, so a rejected PIN leaves one try fewer in info;
    // success resets the count to triesMax.
    if (info.triesLeft > 0) {
        --info.triesLeft;
    }
    IAppError& policy = applet->GetError();
    policy.CheckStatusWord(policy.GetStatusWord(answer));
    info.triesLeft = info.triesMax;
    info.verified = PinInfo::kVerified;
}

void CPinDataStore::InitPinIds() {
    firstIds = {0x0001};
    adminIds = {0x0002};
    thirdIds = {0x0003};
}

void CPinDataStore::VerifyPin(const Bytes& pin) {
    VerifyWithLength(pin, 0x10, kDataStoreUnit, static_cast<std::uint32_t>(DataStoreLine::PinTooLong));
}

}  // namespace libapdu
