#include "libapdu/applet.h"

#include "libapdu/apdu.h"
#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\applet)";

template <class T>
T& Require(const std::unique_ptr<T>& part, std::uint32_t line) {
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
        throw CSCardException(LibCode::NotSupported, kUnit, 36);
    }
    return *sender;
}

IAppError& IApplet::GetError() {
    return Require(error, 42);
}
IAppPack& IApplet::GetPack() {
    return Require(pack, 43);
}
IAppFS& IApplet::GetFS() {
    return Require(fs, 44);
}
IAppPin& IApplet::GetPin() {
    return Require(pin, 45);
}
IAppInfo& IApplet::GetInfo() {
    return Require(info, 46);
}
IAppLabel& IApplet::GetLabel() {
    return Require(label, 47);
}
IAppCrypto& IApplet::GetCrypto() {
    return Require(crypto, 48);
}

Bytes IApplet::Exchange(const Bytes& command, std::size_t answerSize) {
    Bytes answer(answerSize);
    GetSender().Transmit(command, answer);
    IAppError& policy = GetError();
    policy.CheckStatusWord(policy.GetStatusWord(answer));
    return answer;
}

void IApplet::SelectAid(const Bytes& aid) {
    Exchange(MakeCommand(0x00, 0xA4, 0x04, 0x00, aid, true), kAnswerWithData);
}

}  // namespace libapdu
