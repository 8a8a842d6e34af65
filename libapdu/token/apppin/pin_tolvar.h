#pragma once
// The Tolvar applet's PINs: the administrator PIN is presented in plain, the first PIN by a
// challenge-response, the third not at all.

#include "libapdu/facets.h"

namespace libapdu {

class CPinTolvar : public CPinCommon {
public:
    using CPinCommon::CPinCommon;
    void SelectPin(const PinId& id) override;
    void VerifyPin(const Bytes& pin) override;
    void LogoutPin() override;
    PinInfo GetPinInfo() override { return info; }
    int GetPinEncoding() override { return static_cast<int>(PinEncoding::MultiByte); }

    // References of the applet's PINs, in the master file 3F00.
    static constexpr std::uint16_t kMasterFile = 0x3F00;
    static constexpr std::uint16_t kFirstRef = 0x0020;
    static constexpr std::uint16_t kAdminRef = 0x0010;
    static constexpr std::uint16_t kThirdRef = 0x0001;

protected:
    void InitPinIds() override;

private:
    void ChallengeResponse(const Bytes& pin);

    PinId selectedPath;
    PinId selectedDir;
    // Before any PIN is selected, a logout names no PIN reference (00).
    std::uint16_t selectedRef = 0;
    PinInfo info;
};

// The cryptogram the first PIN is proved with: the 16-byte block (card challenge, host random) encrypted
// with two-key Triple DES in CBC mode, zero IV, no padding, keyed by the first 16 bytes of SHA-1(PIN).
Bytes TolvarCryptogram(const Bytes& pin, const Bytes& cardChallenge, const Bytes& hostRandom);

}  // namespace libapdu
