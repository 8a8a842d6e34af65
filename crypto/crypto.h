#pragma once
// The few cryptographic primitives the card code needs: SHA-1, two-key triple DES in CBC mode,
// random bytes from the system's generator, and wiping and comparing secrets. Each system's
// build supplies one implementation (OpenSSL's libcrypto on Linux, CNG on Windows); callers turn
// a false result into their own error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vivev::crypto {

inline constexpr std::size_t kSha1Length = 20;
inline constexpr std::size_t kDesBlockLength = 8;
inline constexpr std::size_t kTwoKeyLength = 16;  // K1 K2; K3 is K1

using Sha1Digest = std::array<std::uint8_t, kSha1Length>;

bool Sha1(std::span<const std::uint8_t> data, Sha1Digest& out);

enum class Direction : std::uint8_t { Encrypt, Decrypt };

// Two-key triple DES (K1, K2, K1) in CBC mode, no padding. `in` is a whole number of blocks and
// `out` has the same size; false for other sizes or when the system refuses the operation.
bool TwoKeyTripleDesCbc(Direction direction, std::span<const std::uint8_t, kTwoKeyLength> key,
                        std::span<const std::uint8_t, kDesBlockLength> iv, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out);

// Fills `out` from the system's cryptographic random generator.
bool RandomBytes(std::span<std::uint8_t> out);

// Overwrites a secret in a way the compiler does not drop.
void Wipe(void* data, std::size_t length);

// Compares two secrets in time that does not depend on where they differ.
bool EqualConstantTime(const void* a, const void* b, std::size_t length);

}  // namespace vivev::crypto
