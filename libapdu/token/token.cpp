/*
 * Wraps a transport in a token that owns it together with one current applet, which SelectApplet
 * replaces with one built by CreateApplet. Every facet getter goes through Current, so the getters
 * throw not-supported when no applet is held. The constructor starts with a base IApplet that
 * borrows the same transport.
 */
#include "libapdu/token.h"

#include "libapdu/exceptions.h"

namespace libapdu {

namespace {

constexpr const char* kUnit = R"(.\token\token)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    NoSender = 31,
    NoApplet = 47,
};

class CToken : public IToken {
public:
    // applet is declared before sender, so it is initialised first and reads sender_ before the
    // move into sender empties it.
    explicit CToken(std::unique_ptr<ISender> sender_)
        : applet(std::make_unique<IApplet>(sender_.get())), sender(std::move(sender_)) {}

    // The applet borrows the transport, so it goes first.
    ~CToken() override {
        applet.reset();
        sender.reset();
    }

    void SelectApplet(std::uint16_t kind) override {
        if (!sender) {
            throw CSCardException(LibCode::NotSupported, kUnit, Line::NoSender);
        }
        // The new applet is built before the old one is replaced, so if CreateApplet throws, the
        // current applet stays in place.
        std::unique_ptr<IApplet> fresh = CreateApplet(kind, sender.get());
        applet = std::move(fresh);
    }

    IAppFS& GetFS() override { return Current().GetFS(); }
    IAppPin& GetPin() override { return Current().GetPin(); }
    IAppInfo& GetInfo() override { return Current().GetInfo(); }
    IAppLabel& GetLabel() override { return Current().GetLabel(); }
    IAppCrypto& GetCrypto() override { return Current().GetCrypto(); }

private:
    IApplet& Current() {
        if (!applet) {
            throw CSCardException(LibCode::NotSupported, kUnit, Line::NoApplet);
        }
        return *applet;
    }

    std::unique_ptr<IApplet> applet;
    std::unique_ptr<ISender> sender;
};

}  // namespace

IToken::~IToken() = default;

std::unique_ptr<IToken> CreateToken(std::unique_ptr<ISender> sender) {
    return std::make_unique<CToken>(std::move(sender));
}

}  // namespace libapdu
