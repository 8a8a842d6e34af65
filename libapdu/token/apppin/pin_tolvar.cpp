/*
 * Implements the Tolvar PIN facet. SelectPin selects the PIN by path, reads the try counts from
 * the security attributes, and sets the verified flag from the card's list of verified references.
 * VerifyPin refuses the third PIN and sends the administrator PIN in plain. Any other PIN goes
 * through a challenge-response exchange, encrypted by TolvarCryptogram with a key taken from the
 * SHA-1 of the PIN. LogoutPin clears the verified flag for the selected reference.
 */
#include "libapdu/token/apppin/pin_tolvar.h"

#include <array>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "libapdu/apdu.h"
#include "libapdu/applet.h"
#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"

namespace libapdu {

namespace {

constexpr const char* kUnit = R"(.\token\apppin\pin_tolvar)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    NoTries = 54,
    ThirdPin = 91,
    EmptyPin = 95,
    Challenge = 176,
    HostRandom = 181,
    CryptogramInput = 210,
    Cryptogram = 233,
};
constexpr std::uint8_t kFileControlTemplate = 0x62;
constexpr std::uint8_t kSecurityAttributes = 0x85;
constexpr std::size_t kChallengeLength = 8;
constexpr std::size_t kKeyLength = 16;
constexpr std::uint16_t kMinLength = 4;
constexpr std::uint16_t kMaxLength = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void CPinTolvar::InitPinIds() {
    // Each identifier is a path under the master file whose last element is the reference;
    // SelectPin splits it the same way.
    firstIds = {kMasterFile, kFirstRef};
    adminIds = {kMasterFile, kAdminRef};
    thirdIds = {kMasterFile, kThirdRef};
}

void CPinTolvar::SelectPin(const PinId& id) {
    selectedPath = id;
    if (!id.empty()) {
        selectedDir.assign(id.begin(), id.end() - 1);
        selectedRef = id.back();
    }
    info = PinInfo{};

    const Bytes answer = applet->Exchange(
        MakeCommand(Cla::Proprietary, Ins::Select, static_cast<std::uint8_t>(SelectMode::PathFromMf),
                    kSelectFcp, BigEndianIds(id), true),
        kAnswerWithData);
    const TlvObject fcp = RequireTlv(AnswerData(answer), kFileControlTemplate);
    const TlvObject attributes = RequireTlv(fcp.value, kSecurityAttributes);
    if (attributes.value.size() < 5) {
        throw CSCardException(LibCode::MalformedData, kUnit, Line::NoTries);
    }
    // The high nibble is tries left and the low nibble is the maximum: 0x35 gives 3 left of 5.
    info.triesLeft = static_cast<std::uint8_t>(attributes.value[4] >> 4);
    info.triesMax = static_cast<std::uint8_t>(attributes.value[4] & 0x0F);

    // The verified list: 3-byte records, the reference in the third byte of each.
    const Bytes verifiedList = applet->Exchange(
        MakeCommand(Cla::Proprietary, Ins::VerifiedList, 0x00, 0x00, {}, true), kAnswerQuery);
    info.verified = PinInfo::kNotVerified;
    // Starts at the third byte and steps by 3; the condition at + 2 < size keeps the trailing
    // status word out of the scan. For 00 00 03 00 00 05 90 00, references 3 and 5 are checked.
    for (std::size_t at = 2; at + 2 < verifiedList.size(); at += 3) {
        if (verifiedList[at] == selectedRef) {
            info.verified = PinInfo::kVerified;
            break;
        }
    }
    info.minLength = kMinLength;
    info.maxLength = kMaxLength;
}

void CPinTolvar::VerifyPin(const Bytes& pin) {
    if (selectedPath == GetThirdPinId()) {
        throw CSCardException(LibCode::NotSupported, kUnit, Line::ThirdPin);
    }
    // A VERIFY without data is a status query and may answer 9000: never let it pass for a check.
    if (pin.empty()) {
        throw CSCardException(LibCode::WrongPinLength, kUnit, Line::EmptyPin);
    }
    // Exchange throws on a failing status, so reaching the flag means the card accepted the PIN.
    if (selectedPath == GetAdminPinId()) {
        Bytes command = MakeCommand(Cla::Iso, Ins::Verify, 0x00, 0x00, pin, false);
        WipeOnExit wipeCommand(command);
        applet->Exchange(command, kAnswerStatusOnly);
        info.verified = PinInfo::kVerified;
        return;
    }
    ChallengeResponse(pin);
}

void CPinTolvar::ChallengeResponse(const Bytes& pin) {
    const Bytes challengeCommand =
        MakeCommandLe(Cla::Iso, Ins::GetChallenge, 0x00, 0x00, static_cast<std::uint8_t>(kChallengeLength));
    // Eight challenge bytes plus two status bytes are expected; any other data length is rejected
    // before the cryptogram is built.
    const Bytes answer = applet->Exchange(challengeCommand, kChallengeLength + 2);
    const auto cardChallenge = AnswerData(answer);
    if (cardChallenge.size() != kChallengeLength) {
        throw CSCardException(LibCode::MalformedData, kUnit, Line::Challenge);
    }
    // The host half of the block must be unpredictable: take it from the OS random source.
    Bytes hostRandom(kChallengeLength);
    if (RAND_bytes(hostRandom.data(), static_cast<int>(hostRandom.size())) != 1) {
        throw CSCardException(LibCode::Unknown, kUnit, Line::HostRandom);
    }
    const Bytes cryptogram =
        TolvarCryptogram(pin, Bytes(cardChallenge.begin(), cardChallenge.end()), hostRandom);
    const Bytes command = MakeCommand(Cla::Proprietary, Ins::Verify, 0x00, 0x00, cryptogram, false);

    Bytes status(kAnswerStatusOnly);
    // Transmitted directly rather than through Exchange, so the try counter can be lowered before
    // the status check throws.
    applet->GetSender().Transmit(command, status);
    if (info.triesLeft > 0) {
        --info.triesLeft;
    }
    IAppError& policy = applet->GetError();
    policy.CheckStatusWord(policy.GetStatusWord(status));
    info.triesLeft = info.triesMax;
    info.verified = PinInfo::kVerified;
}

void CPinTolvar::LogoutPin() {
    // Cleared before the exchange, so a failing logout still leaves the flag not verified. The
    // data is three zero bytes and then the reference's low byte.
    info.verified = PinInfo::kNotVerified;
    const std::array<std::uint8_t, 4> data{0x00, 0x00, 0x00, static_cast<std::uint8_t>(selectedRef & 0xFF)};
    applet->Exchange(MakeCommand(Cla::Proprietary, Ins::Logout, 0x00, 0x00, data, false), kAnswerStatusOnly);
}

// Both inputs must be exactly eight bytes; they form the 16-byte block, card challenge first and
// host random second.
Bytes TolvarCryptogram(const Bytes& pin, const Bytes& cardChallenge, const Bytes& hostRandom) {
    if (cardChallenge.size() != kChallengeLength || hostRandom.size() != kChallengeLength) {
        throw CSCardException(LibCode::MalformedData, kUnit, Line::CryptogramInput);
    }
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    std::array<std::uint8_t, 2 * kChallengeLength> block{};
    std::array<std::uint8_t, 8> iv{};
    // Wipes the digest and the block on every exit, including the throws below.
    struct Cleanse {
        void* p;
        std::size_t n;
        ~Cleanse() { OPENSSL_cleanse(p, n); }
    } wipeDigest{digest.data(), digest.size()}, wipeBlock{block.data(), block.size()};

    SHA1(pin.data(), pin.size(), digest.data());
    std::copy(cardChallenge.begin(), cardChallenge.end(), block.begin());
    std::copy(hostRandom.begin(), hostRandom.end(), block.begin() + kChallengeLength);

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Two-key triple DES in CBC mode takes the first 16 bytes of the 20-byte digest as its key,
    // which the static_assert guards. With padding off, the 16-byte block encrypts to exactly 16
    // bytes, so out keeps 8 spare bytes until it is cut to written + final.
    Bytes out(block.size() + 8);
    int written = 0;
    int final = 0;
    static_assert(kKeyLength <= SHA_DIGEST_LENGTH);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, digest.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, block.data(), static_cast<int>(block.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final) != 1) {
        throw CSCardException(LibCode::Unknown, kUnit, Line::Cryptogram);
    }
    out.resize(static_cast<std::size_t>(written + final));
    return out;
}

}  // namespace libapdu
