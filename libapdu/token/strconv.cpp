/*
 * Turns a PIN held as UTF-16 into the bytes an applet expects and wipes PIN buffers. EncodePin
 * picks the process's multibyte locale or UTF-8 from the encoding number an applet reports. On
 * every failure path the partial output is cleansed before the exception leaves. Buffers are
 * reserved up front so that growth cannot leave unwiped copies behind.
 */
#include <climits>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <openssl/crypto.h>
#include <utf8.h>

#include "libapdu/applet.h"
#include "libapdu/exceptions.h"
#include "libapdu/pin_encoding.h"

namespace libapdu {

namespace {

constexpr const char* kUnit = R"(.\token\strconv)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    Utf8 = 27,
    MultiByte = 53,
    UnknownEncoding = 79,
};

Bytes ToMultiByte(const std::u16string& pin) {
    static std::once_flag localeSet;
    // setlocale with an empty name adopts the environment's locale, which wctomb then follows;
    // call_once does this a single time, even across threads.
    std::call_once(localeSet, [] { std::setlocale(LC_ALL, ""); });

    Bytes out;
    out.reserve(pin.size() * MB_LEN_MAX);  // no reallocation, so no stray copies of the PIN
    char buffer[MB_LEN_MAX];
    std::wctomb(nullptr, 0);  // reset any shift state
    for (char16_t unit : pin) {
        // Each UTF-16 unit is converted on its own, so the two halves of a surrogate pair reach
        // wctomb as two separate wchar_t values.
        const int n = std::wctomb(buffer, static_cast<wchar_t>(unit));
        if (n < 0) {
            OPENSSL_cleanse(buffer, sizeof buffer);
            SecureWipe(out);
            throw CSCardException(LibCode::MalformedData, kUnit, Line::MultiByte);
        }
        if (n == 0) {
            out.push_back(0);
        } else {
            out.insert(out.end(), buffer, buffer + n);
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return out;
}

Bytes ToUtf8(const std::u16string& pin) {
    Bytes out;
    // A unit on its own needs at most three UTF-8 bytes, and a surrogate pair of two units needs
    // four, so three per unit is an upper bound.
    out.reserve(pin.size() * 3);  // the most a UTF-16 unit can take in UTF-8
    try {
        utf8::utf16to8(pin.begin(), pin.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        SecureWipe(out);
        throw CSCardException(LibCode::MalformedData, kUnit, Line::Utf8);
    }
    return out;
}

}  // namespace

Bytes EncodePin(const std::u16string& pin, int encoding) {
    // An encoding number that matches neither enumerator falls out of the switch to the
    // not-supported throw after it.
    switch (static_cast<PinEncoding>(encoding)) {
        case PinEncoding::MultiByte:
            return ToMultiByte(pin);
        case PinEncoding::Utf8:
            return ToUtf8(pin);
    }
    throw CSCardException(LibCode::NotSupported, kUnit, Line::UnknownEncoding);
}

// Only a non-empty buffer is cleansed, then it is cleared; clear keeps the capacity, so the
// storage stays allocated but zeroed.
void SecureWipe(Bytes& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
    }
    secret.clear();
}

void SecureWipe(std::u16string& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size() * sizeof(char16_t));
    }
    secret.clear();
}

}  // namespace libapdu
