// Known-answer vectors for the card code's cryptography. The DES vector was made with OpenSSL's
// des-ede-cbc, so on Windows it checks that CNG gives the very same cipher.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"

namespace {

using namespace vivev::crypto;
using Bytes = std::vector<std::uint8_t>;

// Two hex digits per byte, and an odd trailing digit is dropped: "0a1" gives {0x0a}. std::stoi
// throws on a pair with no hex digit.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

struct Sha1Case {
    const char* name;
    std::string_view message;
    std::string_view digest;
};

// Each case's name is printed on failure, and the digest is compared as bytes.
TEST(CryptoTest, Sha1KnownAnswers) {
    const Sha1Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) {
        Sha1Digest digest{};
        ASSERT_TRUE(Sha1(std::span(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size()),
                         digest))
            << c.name;
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), FromHex(c.digest)) << c.name;
    }
}

const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");
const Bytes kIv = FromHex("0011223344556677");
const Bytes kPlain = FromHex("00112233445566778899aabbccddeeff0123456789abcdef");
const Bytes kCipher = FromHex("08d7b4fb629d0885a99d9735a331c6aa6c3677520c8940f2");

// Every call uses the fixed kIv. The fixed-extent spans take the first kTwoKeyLength bytes of the
// key and kDesBlockLength bytes of the IV, so the key must hold at least that many.
bool Cipher(Direction direction, const Bytes& key, const Bytes& in, Bytes& out) {
    return TwoKeyTripleDesCbc(
        direction, std::span<const std::uint8_t, kTwoKeyLength>(key.data(), kTwoKeyLength),
        std::span<const std::uint8_t, kDesBlockLength>(kIv.data(), kDesBlockLength), in, out);
}

// One key and IV both ways: decrypting the expected cipher must give back the 24 plain bytes.
TEST(CryptoTest, TwoKeyTripleDesCbcKnownAnswerBothWays) {
    Bytes out(kPlain.size());
    ASSERT_TRUE(Cipher(Direction::Encrypt, kKey, kPlain, out));
    EXPECT_EQ(out, kCipher);
    Bytes back(kCipher.size());
    ASSERT_TRUE(Cipher(Direction::Decrypt, kKey, kCipher, back));
    EXPECT_EQ(back, kPlain);
}

TEST(CryptoTest, TwoKeyTripleDesRefusesPartialBlocksAndMismatchedOutput) {
    // 12 bytes is not a whole number of 8-byte blocks.
    const Bytes partial(12, 0x55);
    Bytes out(partial.size());
    EXPECT_FALSE(Cipher(Direction::Encrypt, kKey, partial, out));
    // An output 8 bytes shorter than the input must be refused.
    Bytes shortOut(kPlain.size() - 8);
    EXPECT_FALSE(Cipher(Direction::Encrypt, kKey, kPlain, shortOut));
}

TEST(CryptoTest, RandomBytesFillTheBuffer) {
    // 64 zero bytes from a working generator are not a real outcome.
    std::array<std::uint8_t, 64> a{};
    std::array<std::uint8_t, 64> b{};
    ASSERT_TRUE(RandomBytes(a));
    ASSERT_TRUE(RandomBytes(b));
    EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
    // Two calls that differ rule out a generator that returns a fixed buffer.
    EXPECT_NE(a, b);
}

TEST(CryptoTest, WipeAndConstantTimeCompare) {
    std::array<std::uint8_t, 5> secret{1, 2, 3, 4, 5};
    const std::array<std::uint8_t, 5> same{1, 2, 3, 4, 5};
    const std::array<std::uint8_t, 5> last{1, 2, 3, 4, 6};
    EXPECT_TRUE(EqualConstantTime(secret.data(), same.data(), secret.size()));
    // Only the last byte differs, so the compare must reach the end.
    EXPECT_FALSE(EqualConstantTime(secret.data(), last.data(), secret.size()));
    // All five bytes must be zero afterwards.
    Wipe(secret.data(), secret.size());
    EXPECT_EQ(secret, (std::array<std::uint8_t, 5>{}));
}

}  // namespace
