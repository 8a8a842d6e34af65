// vivev: command-line front end for Tessora Vivev tokens.

#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "cli/cli_text.h"
#include "device/phi_token.h"
#include "device/prompt.h"
#include "platform/linux/linux_host.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/sim/socket_link.h"
#include "smartcard/scard_token.h"
#include "ui/logic/main_window_logic.h"

int main(int argc, char** argv) {
    vivev::device::SetApplicationTitle("vivev");
    // The advice below is said in the user's language too.
    vivev::cli::ChooseLanguage(argc, argv);
    // The real machine's tokens, or those of a running vivev-sim when VIVEV_SIM_SOCKET names it.
    std::unique_ptr<vivev::platform::sim::SimHost> sim;
    std::unique_ptr<vivev::platform::linux_host::LinuxMachine> real;
    const char* socket = std::getenv("VIVEV_SIM_SOCKET");
    if (socket != nullptr && *socket != '\0') {
        std::string problem;
        sim = vivev::platform::sim::MakeDaemonHost({}, {}, &problem);
        if (!problem.empty()) {
            // Without it no token shows up; say why (on stderr, so JSON output stays clean).
            // The problem itself stays in the words of the socket layer (a developer's tool, with the
            // system's error texts in it); the lead says what it means for the user.
            std::cerr << "vivev: " << vivev::cli::Text(vivev::cli::CliText::NoSimulatedTokens, {problem})
                      << "\n";
        }
    } else {
        real = std::make_unique<vivev::platform::linux_host::LinuxMachine>();
        const std::string advice = vivev::ui::PermissionAdviceText(
            real->permissionProblems(), vivev::platform::linux_host::kUdevRulesFile);
        if (!advice.empty()) {
            std::cerr << "vivev: " << advice << "\n";
        }
    }
    vivev::platform::posix::PosixNamedObjects namedObjects;
    auto& host = sim ? sim->host() : real->host();
    host.namedObjects = &namedObjects;
    vivev::device::CPhiToken::StSetHost(host);
    vivev::smartcard::CPcscReaderSource readers;
    return vivev::cli::Run(argc, argv, host, readers);
}
