#pragma once
// Status-word policies: every applet owns one; it turns SW1 SW2 into success or a CSCardException.

#include <cstdint>

#include "libapdu/isender.h"

namespace libapdu {

// The card-independent normalisation, rules applied in order, each seeing the output of the ones
// before it.
std::uint16_t NormaliseStatusWord(std::uint16_t sw);

// The code a normalised value is thrown with: the value itself when the library names it, else 0xFFFF.
// 0x9000 (success) maps to 0x9000.
std::uint16_t DecideStatusWord(std::uint16_t normalised);

class IAppError {
public:
    virtual ~IAppError();
    // (second-to-last byte << 8) | last byte; 0 for an answer shorter than two bytes.
    virtual std::uint16_t GetStatusWord(const Bytes& answer) const;
    // 0 on success; otherwise throws CSCardException with the normalised code.
    virtual std::uint16_t CheckStatusWord(std::uint16_t sw) const;

    // The family's own mapping, applied before the normalisation.
    virtual std::uint16_t PreMap(std::uint16_t sw) const { return sw; }
};

class CErrorTolvar : public IAppError {
public:
    std::uint16_t PreMap(std::uint16_t sw) const override;
};

class CErrorZant : public IAppError {
public:
    std::uint16_t PreMap(std::uint16_t sw) const override;
};

// Its card sends the status word low byte first.
class CErrorOlm : public CErrorZant {
public:
    std::uint16_t GetStatusWord(const Bytes& answer) const override;
};

class CErrorJava : public IAppError {
public:
    std::uint16_t PreMap(std::uint16_t sw) const override;
};

class CErrorPalix : public CErrorJava {};

class CErrorGost : public IAppError {
public:
    std::uint16_t PreMap(std::uint16_t sw) const override;
};

class CErrorDataStore : public IAppError {
public:
    std::uint16_t PreMap(std::uint16_t sw) const override;
};

}  // namespace libapdu
