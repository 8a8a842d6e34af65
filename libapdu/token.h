#pragma once
// A token: one card behind one transport, with exactly one current applet.

#include <cstdint>
#include <memory>

#include "libapdu/applet.h"
#include "libapdu/isender.h"

namespace libapdu {

class IToken {
public:
    virtual ~IToken();
    // Runs the applet's constructor for the kind (it talks to the card) and, when it succeeds, makes it
    // the current applet. Unknown kinds and a token without transport throw 0xFACE; a failed
    // constructor throws and leaves the current applet in place.
    virtual void SelectApplet(std::uint16_t kind) = 0;
    // Facets of the current applet (borrowed); a missing one throws 0xFACE.
    virtual IAppFS& GetFS() = 0;
    virtual IAppPin& GetPin() = 0;
    virtual IAppInfo& GetInfo() = 0;
    virtual IAppLabel& GetLabel() = 0;
    virtual IAppCrypto& GetCrypto() = 0;
};

// Takes over the transport; the token starts with a bare applet whose facets all fail with 0xFACE.
std::unique_ptr<IToken> CreateToken(std::unique_ptr<ISender> sender);

// The applet object for a kind, built on the given transport; throws as SelectApplet does.
std::unique_ptr<IApplet> CreateApplet(std::uint16_t kind, ISender* sender);

}  // namespace libapdu
