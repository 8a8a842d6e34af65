/*
 * Holds one card applet: a borrowed sender and owned facet objects. The constructor fills every
 * facet slot with a base object, and derived applets replace slots through the Set calls. The Get
 * calls hand out references to objects that stay owned here. Exchange is the common command path:
 * transmit, then have the current error policy judge the status word.
 */
#include "libapdu/applet.h"

#include "libapdu/apdu.h"
#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\applet)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    GetSender = 36,
    GetError = 42,
    GetPack = 43,
    GetFS = 44,
    GetPin = 45,
    GetInfo = 46,
    GetLabel = 47,
    GetCrypto = 48,
};

template <class T>
T& Require(const std::unique_ptr<T>& part, Line line) {
    if (!part) {
        throw CSCardException(LibCode::NotSupported, kUnit, line);
    }
    return *part;
}
}  // namespace

IApplet::IApplet(ISender* sender_)
    : sender(sender_),
      error(std::make_unique<IAppError>()),
      pack(std::make_unique<IAppPack>(this)),
      fs(std::make_unique<IAppFS>(this)),
      pin(std::make_unique<IAppPin>(this)),
      info(std::make_unique<IAppInfo>(this)),
      label(std::make_unique<IAppLabel>(this)),
      crypto(std::make_unique<IAppCrypto>(this)) {}

IApplet::~IApplet() = default;

ISender& IApplet::GetSender() {
    if (sender == nullptr) {
        throw CSCardException(LibCode::NotSupported, kUnit, Line::GetSender);
    }
    return *sender;
}

IAppError& IApplet::GetError() {
    return Require(error, Line::GetError);
}
IAppPack& IApplet::GetPack() {
    return Require(pack, Line::GetPack);
}
IAppFS& IApplet::GetFS() {
    return Require(fs, Line::GetFS);
}
IAppPin& IApplet::GetPin() {
    return Require(pin, Line::GetPin);
}
IAppInfo& IApplet::GetInfo() {
    return Require(info, Line::GetInfo);
}
IAppLabel& IApplet::GetLabel() {
    return Require(label, Line::GetLabel);
}
IAppCrypto& IApplet::GetCrypto() {
    return Require(crypto, Line::GetCrypto);
}

Bytes IApplet::Exchange(const Bytes& command, std::size_t answerSize) {
    // The answer buffer starts at answerSize and is returned whole, status word included. A
    // failing status throws before anything is returned.
    Bytes answer(answerSize);
    GetSender().Transmit(command, answer);
    IAppError& policy = GetError();
    policy.CheckStatusWord(policy.GetStatusWord(answer));
    return answer;
}

void IApplet::SelectAid(const Bytes& aid) {
    Exchange(
        MakeCommand(Cla::Iso, Ins::Select, static_cast<std::uint8_t>(SelectMode::ByName), 0x00, aid, true),
        kAnswerWithData);
}

}  // namespace libapdu
