/*
 * Gives the console helpers their POSIX form: terminal checks use isatty, and EchoOff hides typed
 * input by clearing ECHO on standard input.
 */
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"

namespace vivev::platform::console {

void PrepareUtf8Output() {}  // terminals here take UTF-8 as it is

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

EchoOff::EchoOff() {
    termios old{};
    if (::tcgetattr(STDIN_FILENO, &old) != 0) {
        return;
    }
    saved_ = old.c_lflag;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Set only when the new settings took effect, so the destructor restores nothing when stdin is
    // no terminal or the change failed.
    changed_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
}

EchoOff::~EchoOff() {
    termios now{};
    if (changed_ && ::tcgetattr(STDIN_FILENO, &now) == 0) {
        now.c_lflag = static_cast<tcflag_t>(saved_);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &now);
    }
}

}  // namespace vivev::platform::console
