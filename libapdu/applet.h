#pragma once
// An applet on the card: its transport, its status-word policy and its facets.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libapdu/app_error.h"
#include "libapdu/facets.h"
#include "libapdu/isender.h"

namespace libapdu {

enum class AppletKind : std::uint16_t {
    Olm = 0x1001,
    Zant = 0x1002,
    Java = 0x2001,
    JavaManager = 0x2002,
    Tolvar = 0x2101,
    Gost = 0x2202,
    CryptoZaz = 0x2203,
    Palix = 0x2204,
    DataStore = 0x2205,
};

class IApplet {
public:
    // Starts with the base status-word policy and bare facets; families replace what they offer.
    explicit IApplet(ISender* sender);
    virtual ~IApplet();
    IApplet(const IApplet&) = delete;
    IApplet& operator=(const IApplet&) = delete;

    // Each throws CSCardException 0xFACE when the applet has no such part.
    ISender& GetSender();
    IAppError& GetError();
    IAppPack& GetPack();
    IAppFS& GetFS();
    IAppPin& GetPin();
    IAppInfo& GetInfo();
    IAppLabel& GetLabel();
    IAppCrypto& GetCrypto();

    // Sends a command with an answer buffer of answerSize bytes and checks the status word with the
    // applet's policy (throws on anything but success). Returns the whole answer, SW1 SW2 included.
    Bytes Exchange(const Bytes& command, std::size_t answerSize);

    // SELECT by application identifier.
    void SelectAid(const Bytes& aid);

protected:
    void SetError(std::unique_ptr<IAppError> policy) { error = std::move(policy); }
    void SetPack(std::unique_ptr<IAppPack> facet) { pack = std::move(facet); }
    void SetFS(std::unique_ptr<IAppFS> facet) { fs = std::move(facet); }
    void SetPin(std::unique_ptr<IAppPin> facet) { pin = std::move(facet); }
    void SetInfo(std::unique_ptr<IAppInfo> facet) { info = std::move(facet); }
    void SetLabel(std::unique_ptr<IAppLabel> facet) { label = std::move(facet); }
    void SetCrypto(std::unique_ptr<IAppCrypto> facet) { crypto = std::move(facet); }

private:
    ISender* sender;  // borrowed from the token
    std::unique_ptr<IAppError> error;
    std::unique_ptr<IAppPack> pack;
    std::unique_ptr<IAppFS> fs;
    std::unique_ptr<IAppPin> pin;
    std::unique_ptr<IAppInfo> info;
    std::unique_ptr<IAppLabel> label;
    std::unique_ptr<IAppCrypto> crypto;
};

}  // namespace libapdu
