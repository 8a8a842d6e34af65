// vivev-private-pcscd: runs a private pcscd (own socket, vpcd slots on free ports) until SIGINT or
// SIGTERM, for shell scripts. Once ready it writes <dir>/env (shell assignments) and prints it:
//
//   vivev-private-pcscd --dir /tmp/pc & ; until [ -f /tmp/pc/env ]; do sleep 0.1; done; . /tmp/pc/env

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tests/support/private_pcscd.h"

int main(int argc, char** argv) {
    CLI::App app{"Runs a private pcscd with vpcd readers on free ports"};
    vivev::testsupport::PrivatePcscd::Options options;
    std::string dir;
    app.add_option("--dir", dir, "working folder (socket, configuration, log, env)")->required();
    bool noReaders = false;
    app.add_flag("--no-readers", noReaders, "start without any reader");
    app.add_option("--card", options.cardNames, "one reader named after this card (repeatable, at most 8)");
    CLI11_PARSE(app, argc, argv);
    options.dir = dir;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        std::filesystem::create_directories(dir);
        std::filesystem::remove(std::filesystem::path(dir) / "env");
        vivev::testsupport::PrivatePcscd pcscd(options);
        if (noReaders) {
            pcscd.startWithoutReaders();
        } else {
            pcscd.start();
        }
        auto env = std::filesystem::path(dir) / "env";
        pcscd.writeEnvFile(env);
        std::cout << std::ifstream(env).rdbuf() << std::flush;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        std::filesystem::remove(env);
    } catch (const std::exception& e) {
        std::cerr << "vivev-private-pcscd: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
