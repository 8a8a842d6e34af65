#pragma once
// The facets through which an applet offers its functions. The bare interfaces are what an applet has
// when its family does not offer a function: every operation throws CSCardException 0xFACE.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libapdu/isender.h"

namespace libapdu {

class IApplet;

// A PIN identifier: zero or more file identifiers followed by the PIN reference.
using PinId = std::vector<std::uint16_t>;
using FilePath = std::vector<std::uint16_t>;

// Encodings a PIN facet asks for.
enum class PinEncoding : int {
    MultiByte = 2,  // the process's multibyte code page
    Utf8 = 3,
};

struct FileInfo {
    std::uint16_t size = 0;
};

// The PIN information record.
struct PinInfo {
    std::uint16_t minLength = 0;
    std::uint16_t maxLength = 0;
    std::uint8_t triesLeft = 0xFF;
    std::uint8_t triesMax = 0xFF;
    std::uint16_t verified = kNotSelected;

    static constexpr std::uint16_t kVerified = 0x00FF;
    static constexpr std::uint16_t kNotVerified = 0x0000;
    static constexpr std::uint16_t kNotSelected = 0x0010;
};
static_assert(sizeof(PinInfo) == 8);
static_assert(offsetof(PinInfo, minLength) == 0);
static_assert(offsetof(PinInfo, maxLength) == 2);
static_assert(offsetof(PinInfo, triesLeft) == 4);
static_assert(offsetof(PinInfo, triesMax) == 5);
static_assert(offsetof(PinInfo, verified) == 6);

// Every facet reaches the card through its applet (borrowed back pointer).
class CFacet {
public:
    explicit CFacet(IApplet* owner) : applet(owner) {}
    CFacet(const CFacet&) = delete;
    CFacet& operator=(const CFacet&) = delete;

protected:
    IApplet* applet;
};

class IAppFS : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppFS();
    virtual void SelectFile(const FilePath& path);
    virtual FileInfo GetFileInfo();
    // Reads the selected file from offset into out, which comes sized to the wanted length.
    virtual void ReadFile(std::size_t offset, Bytes& out);
};

class IAppPin : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppPin();
    virtual void SelectPin(const PinId& id);
    // pin holds the already encoded PIN bytes.
    virtual void VerifyPin(const Bytes& pin);
    // Clears the card's verified state of the selected PIN.
    virtual void LogoutPin();
    virtual PinInfo GetPinInfo();
    virtual PinId GetFirstPinId();
    virtual PinId GetAdminPinId();
    virtual PinId GetThirdPinId();
    virtual int GetPinEncoding();
};

class IAppInfo : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppInfo();
    // The applet's yes/no capability question (extended PIN set).
    virtual bool HasCapability();
};

class IAppLabel : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppLabel();
};

class IAppPack : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppPack();
};

class IAppCrypto : public CFacet {
public:
    using CFacet::CFacet;
    virtual ~IAppCrypto();
};

// Base of every PIN facet: the three identifier lists, filled once by the member's list initialiser.
class CPinCommon : public IAppPin {
public:
    using IAppPin::IAppPin;
    PinId GetFirstPinId() override;
    PinId GetAdminPinId() override;
    PinId GetThirdPinId() override;

protected:
    virtual void InitPinIds() = 0;
    void EnsureIds();

    PinId firstIds;
    PinId adminIds;
    PinId thirdIds;
    bool idsReady = false;
};

}  // namespace libapdu
