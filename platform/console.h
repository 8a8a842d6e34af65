#pragma once
// The command-line program's console: whether its streams are terminals, hiding typed input, and
// output that shows UTF-8 text. Each system's adapter folder implements these.

namespace vivev::platform::console {

// Sets the console up so that UTF-8 written to the standard streams shows as typed (Russian
// texts included). Call once at start-up.
void PrepareUtf8Output();

bool InputIsTerminal();
bool ErrorIsTerminal();

// Stops the terminal from echoing typed input while it lives (for PINs).
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    unsigned long long saved_ = 0;
    bool changed_ = false;
};

}  // namespace vivev::platform::console
