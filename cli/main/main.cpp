// vivev: command-line front end for Tessora Vivev tokens.

#include <iostream>
#include <string>

#include "cli/cli.h"
#include "device/phi_token.h"
#include "device/prompt.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/sim/socket_link.h"
#include "smartcard/scard_token.h"

int main(int argc, char** argv) {
    vivev::device::SetApplicationTitle("vivev");
    // Tokens are those of a running vivev-sim until this platform's adapters for real tokens exist.
    std::string problem;
    auto sim = vivev::platform::sim::MakeDaemonHost({}, {}, &problem);
    if (!problem.empty()) {
        // Without it no token shows up; say why (on stderr, so JSON output stays clean).
        std::cerr << "vivev: " << problem << "\n";
    }
    vivev::platform::posix::PosixNamedObjects namedObjects;
    auto& host = sim->host();
    host.namedObjects = &namedObjects;
    vivev::device::CPhiToken::StSetHost(host);
    CPcscReaderSource readers;
    return vivev::cli::Run(argc, argv, host, readers);
}
