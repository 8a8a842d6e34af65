#pragma once
// Turning a PIN typed as UTF-16 into the bytes a card compares, and wiping secrets afterwards.

#include <string>

#include "libapdu/isender.h"

namespace libapdu {

// encoding 2: the process's multibyte code page (the locale is taken from the environment once per
// process), each UTF-16 unit converted on its own; encoding 3: UTF-8. Any other encoding throws
// 0xFACE; a unit or sequence that cannot be converted throws 0x6281.
Bytes EncodePin(const std::u16string& pin, int encoding);

// Overwrites the bytes in a way the compiler cannot drop, and empties the vector.
void SecureWipe(Bytes& secret);

// Overwrites a typed PIN in place, and empties it.
void SecureWipe(std::u16string& secret);

// Wipes the vector when the scope ends, whichever way it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(Bytes& secret_) : secret(secret_) {}
    ~WipeOnExit() { SecureWipe(secret); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Bytes& secret;
};

}  // namespace libapdu
