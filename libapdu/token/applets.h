#pragma once
// The applet families the library recognises. Each constructor talks to the card and throws when the
// card does not carry the applet.

#include "libapdu/applet.h"

namespace libapdu {

class CAppletTolvar : public IApplet {
public:
    explicit CAppletTolvar(ISender* sender);

    static constexpr std::size_t kMinInfoFile = 98;
    static constexpr std::size_t kUsableMarker = 97;  // byte that must be above 3
};

class CAppletOlm : public IApplet {
public:
    explicit CAppletOlm(ISender* sender);
};

class CAppletZant : public IApplet {
public:
    explicit CAppletZant(ISender* sender);
};

class CAppletGost : public IApplet {
public:
    explicit CAppletGost(ISender* sender);
};

// The Java family: SELECT by AID, then the family's facets.
class CAppletJava : public IApplet {
public:
    explicit CAppletJava(ISender* sender);
};

class CAppletJavaManager : public IApplet {
public:
    explicit CAppletJavaManager(ISender* sender);
};

class CAppletCryptoZaz : public IApplet {
public:
    explicit CAppletCryptoZaz(ISender* sender);
};

class CAppletPalix : public IApplet {
public:
    explicit CAppletPalix(ISender* sender);
};

class CAppletDataStore : public IApplet {
public:
    explicit CAppletDataStore(ISender* sender);
};

// The applets' identifiers.
namespace aid {
inline const Bytes kJava{0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02};
inline const Bytes kJavaManager{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00};
inline const Bytes kTolvar{0xA0, 0x00, 0x00, 0x01, 0x64, 'G', 'L', 'I', 'M', 'M', 0x00, 0x01};
inline const Bytes kGost{0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};
inline const Bytes kCryptoZaz{0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x02, 0x01, 0x02, 0x02};
inline const Bytes kPalix{0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x04, 0x01};
inline const Bytes kDataStore{0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x03, 0x01};
}  // namespace aid

}  // namespace libapdu
