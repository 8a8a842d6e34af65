// vivev.exe: command-line front end for Tessora Vivev tokens on Windows.

#include "cli/cli.h"
#include "device/phi_token.h"
#include "device/prompt.h"
#include "platform/console.h"
#include "platform/win32/win32_host.h"
#include "smartcard/scard_token.h"

int main(int argc, char** argv) {
    // Set before anything prints, so translated texts reach the console as UTF-8.
    vivev::platform::console::PrepareUtf8Output();
    vivev::device::SetApplicationTitle("vivev");
    vivev::platform::win32::Win32Host machine;
    // Given to CPhiToken before Run, so it is in place before any command makes a token.
    vivev::device::CPhiToken::StSetHost(machine.host());
    vivev::smartcard::CPcscReaderSource readers;
    return vivev::cli::Run(argc, argv, machine.host(), readers);
}
