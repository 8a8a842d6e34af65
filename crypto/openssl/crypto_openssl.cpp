/*
 * Implements the crypto primitives with OpenSSL's libcrypto. Lengths are checked against INT_MAX
 * because the EVP and RAND calls take int sizes, and the cipher context is freed by a unique_ptr
 * on every path.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>

#include "crypto/crypto.h"

namespace vivev::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

bool Sha1(std::span<const std::uint8_t> data, Sha1Digest& out) {
    // SHA1 returns the output pointer on success, so a null result means failure.
    return SHA1(data.data(), data.size(), out.data()) != nullptr;
}

bool TwoKeyTripleDesCbc(Direction direction, std::span<const std::uint8_t, kTwoKeyLength> key,
                        std::span<const std::uint8_t, kDesBlockLength> iv, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out) {
    // Whole 8-byte blocks only, output the same size, and a length that fits in int.
    if (in.size() % kDesBlockLength != 0 || out.size() != in.size() || in.size() > INT_MAX) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    int written = 0;
    int final = 0;
    // The final call writes nothing without padding, but OpenSSL asks for room for one block.
    std::array<std::uint8_t, kDesBlockLength> tail{};
    const bool ok =
        ctx && EVP_CipherInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, key.data(), iv.data(), enc) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), tail.data(), &final) == 1 &&
        static_cast<std::size_t>(written) == in.size() && final == 0;
    return ok;
}

bool RandomBytes(std::span<std::uint8_t> out) {
    return out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void Wipe(void* data, std::size_t length) {
    if (data != nullptr && length != 0) {
        OPENSSL_cleanse(data, length);
    }
}

bool EqualConstantTime(const void* a, const void* b, std::size_t length) {
    // A length of 0 is equal without calling CRYPTO_memcmp.
    return length == 0 || CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace vivev::crypto
