#pragma once
// The PIN facets of the applets this program never logs in to: identifier lists, encodings and the
// plain verify commands. The cryptograms of the Zant, Java and Palix members are not defined here, so
// their VerifyPin stays unsupported (0xFACE).

#include "libapdu/facets.h"

namespace libapdu {

// Selection without card traffic: remembers the identifier and its reference.
class CPinSimple : public CPinCommon {
public:
    using CPinCommon::CPinCommon;
    void SelectPin(const PinId& id) override;
    PinInfo GetPinInfo() override { return info; }

    static constexpr std::uint16_t kMaxLength = 16;

protected:
    PinId selectedPath;
    std::uint16_t selectedRef = 0;
    PinInfo info;
};

class CPinOlm : public CPinSimple {
public:
    using CPinSimple::CPinSimple;
    void VerifyPin(const Bytes& pin) override;
    int GetPinEncoding() override { return static_cast<int>(PinEncoding::MultiByte); }

protected:
    void InitPinIds() override;
};

class CPinZant : public CPinSimple {
public:
    using CPinSimple::CPinSimple;
    int GetPinEncoding() override { return static_cast<int>(PinEncoding::Utf8); }

protected:
    void InitPinIds() override;
};

class CPinZant4 : public CPinZant {
public:
    using CPinZant::CPinZant;
};

class CPinJava : public CPinSimple {
public:
    using CPinSimple::CPinSimple;
    int GetPinEncoding() override { return static_cast<int>(PinEncoding::Utf8); }

protected:
    void InitPinIds() override;
};

class CPinPalix : public CPinJava {
public:
    using CPinJava::CPinJava;
};

// Gost and DataStore: 80 10 P1 00, data: reference, length, PIN.
class CPinGost : public CPinSimple {
public:
    using CPinSimple::CPinSimple;
    void VerifyPin(const Bytes& pin) override;
    int GetPinEncoding() override { return static_cast<int>(PinEncoding::MultiByte); }

protected:
    void InitPinIds() override;
    void VerifyWithLength(const Bytes& pin, std::uint8_t p1, const char* unit, std::uint32_t tooLongLine);
};

class CPinDataStore : public CPinGost {
public:
    using CPinGost::CPinGost;
    void VerifyPin(const Bytes& pin) override;

protected:
    void InitPinIds() override;
};

}  // namespace libapdu
