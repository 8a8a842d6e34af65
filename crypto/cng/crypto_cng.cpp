/*
 * Implements the crypto primitives on Windows CNG. Sha1 and the triple DES routine each open a
 * provider for the call. The RAII holders close the provider and destroy the key on every return.
 * Sizes are checked against ULONG, which the CNG calls take as their length type.
 */
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <climits>

#include "crypto/crypto.h"

namespace vivev::crypto {

namespace {

// Any non-negative NTSTATUS, success or informational, counts as success.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// Closes an algorithm provider or a key on every path.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm() {
        if (handle != nullptr) {
            BCryptCloseAlgorithmProvider(handle, 0);
        }
    }
};
struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~Key() {
        if (handle != nullptr) {
            BCryptDestroyKey(handle);
        }
    }
};

}  // namespace

bool Sha1(std::span<const std::uint8_t> data, Sha1Digest& out) {
    // BCryptHash takes a ULONG length, so a larger input would be truncated by the cast.
    if (data.size() > ULONG_MAX) {
        return false;
    }
    Algorithm alg;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
        return false;
    }
    // One-shot hash with no HMAC secret; the output length is the fixed 20-byte digest size.
    return Succeeded(BCryptHash(alg.handle, nullptr, 0, const_cast<PUCHAR>(data.data()),
                                static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(out.size())));
}

bool TwoKeyTripleDesCbc(Direction direction, std::span<const std::uint8_t, kTwoKeyLength> key,
                        std::span<const std::uint8_t, kDesBlockLength> iv, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) {
    // No padding is used, so only whole 8-byte blocks are accepted, and the output must be exactly
    // the input's size.
    if (in.size() % kDesBlockLength != 0 || out.size() != in.size() || in.size() > ULONG_MAX) {
        return false;
    }
    // The three-key algorithm with K3 = K1: the two-key algorithm is missing on some systems
    // (Wine among them) and gives the same cipher.
    Algorithm alg;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_3DES_ALGORITHM, nullptr, 0)) ||
        !Succeeded(BCryptSetProperty(alg.handle, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                     sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
        return false;
    }
    // The 24-byte key is K1 K2 K1: the 16 given bytes, then their first 8 again at offset 16.
    std::array<std::uint8_t, 24> fullKey{};
    std::copy(key.begin(), key.end(), fullKey.begin());
    std::copy(key.begin(), key.begin() + 8, fullKey.begin() + kTwoKeyLength);
    Key k;
    const bool keyed = Succeeded(BCryptGenerateSymmetricKey(alg.handle, &k.handle, nullptr, 0, fullKey.data(),
                                                            static_cast<ULONG>(fullKey.size()), 0));
    // The assembled key is wiped whether or not the key object was created.
    Wipe(fullKey.data(), fullKey.size());
    if (!keyed) {
        return false;
    }
    // The call updates the IV it is given, so it gets a copy.
    std::array<std::uint8_t, kDesBlockLength> chain{};
    std::copy(iv.begin(), iv.end(), chain.begin());
    ULONG done = 0;
    auto* input = const_cast<PUCHAR>(in.data());
    const auto inputLength = static_cast<ULONG>(in.size());
    // Both calls pass no padding flag, so an input that is not a whole number of blocks would be
    // refused.
    const NTSTATUS status = direction == Direction::Encrypt
                                ? BCryptEncrypt(k.handle, input, inputLength, nullptr, chain.data(),
                                                static_cast<ULONG>(chain.size()), out.data(),
                                                static_cast<ULONG>(out.size()), &done, 0)
                                : BCryptDecrypt(k.handle, input, inputLength, nullptr, chain.data(),
                                                static_cast<ULONG>(chain.size()), out.data(),
                                                static_cast<ULONG>(out.size()), &done, 0);
    // Also requires every input byte to have been processed.
    return Succeeded(status) && done == in.size();
}

bool RandomBytes(std::span<std::uint8_t> out) {
    // A null algorithm handle with the system-preferred flag uses the system generator.
    return out.size() <= ULONG_MAX &&
           Succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void Wipe(void* data, std::size_t length) {
    if (data != nullptr && length != 0) {
        SecureZeroMemory(data, length);
    }
}

// Reads through volatile pointers and ORs together all byte differences with no early exit; a
// length of 0 compares equal.
bool EqualConstantTime(const void* a, const void* b, std::size_t length) {
    const auto* x = static_cast<const volatile std::uint8_t*>(a);
    const auto* y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < length; ++i) {
        diff = static_cast<std::uint8_t>(diff | (x[i] ^ y[i]));
    }
    return diff == 0;
}

}  // namespace vivev::crypto
