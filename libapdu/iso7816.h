#pragma once
// Class and instruction bytes of the commands this library sends. The names are the ones the
// virtual card uses for the same bytes, so a command here and its handler there read alike.

#include <cstdint>

namespace libapdu {

enum class Cla : std::uint8_t { Iso = 0x00, Proprietary = 0x80 };

enum class Ins : std::uint8_t {
    Select = 0xA4,
    ReadBinary = 0xB0,
    Verify = 0x20,  // class 80: the PIN cryptogram
    GetChallenge = 0x84,
    VerifiedList = 0xCE,    // class 80
    Logout = 0x28,          // class 80
    StateQuery = 0x15,      // class 80, GOST applet
    VerifyReference = 0x10  // class 80: reference, length and PIN in the data
};

// P1 of SELECT.
enum class SelectMode : std::uint8_t { ByFid = 0x00, ByName = 0x04, PathFromMf = 0x08 };

// P2 of a proprietary SELECT by path: the answer carries the file control parameters.
inline constexpr std::uint8_t kSelectFcp = 0x0C;

}  // namespace libapdu
