// vivev-vcard: runs one virtual card on a vpcd port of pcscd until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>

#include <CLI/CLI.hpp>

#include "sim/card/virtual_card.h"
#include "sim/card/vpcd_link.h"

int main(int argc, char** argv) {
    using namespace vivev::sim;
    CLI::App app{"Runs one virtual smart card on a vpcd reader port"};
    unsigned port = 0;
    std::string host = "127.0.0.1";
    std::string stateFile;
    // The default must be one of the IsMember values below, because kAtrs.at looks it up.
    std::string atr = "12";
    VirtualCardConfig config;
    // The range check keeps the later cast to std::uint16_t from truncating.
    app.add_option("--port", port, "vpcd port of the reader slot")->required()->check(CLI::Range(1, 65535));
    app.add_option("--host", host, "host of pcscd");
    app.add_option("--state", stateFile, "JSON file keeping PINs and try counters");
    app.add_option("--atr", atr, "ATR: 1, 9, 10, 11, 12 (table records) or unknown")
        ->check(CLI::IsMember({"1", "9", "10", "11", "12", "unknown"}));
    // These options only shape the card when the state file does not exist yet. An existing file's
    // PINs replace them in the VirtualCard constructor.
    app.add_option("--admin-pin", config.admin.value, "administrator PIN (when the state file is new)");
    app.add_option("--first-pin", config.first.value, "first PIN (when the state file is new)");
    // The range 1..15 matches validatePin, which would otherwise throw from the constructor.
    app.add_option("--admin-tries", config.admin.triesMax, "administrator PIN tries (1..15)")
        ->check(CLI::Range(1, 15));
    // On a parse error or --help, the macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    static const std::map<std::string, AtrChoice> kAtrs = {
        {"1", AtrChoice::Record1},   {"9", AtrChoice::Record9},   {"10", AtrChoice::Record10},
        {"11", AtrChoice::Record11}, {"12", AtrChoice::Record12}, {"unknown", AtrChoice::Unknown}};
    // at() cannot throw here because the IsMember check admits only keys of kAtrs.
    config.atr = kAtrs.at(atr);
    // A new card starts with all administrator tries, whether triesMax came from --admin-tries or
    // the config default.
    config.admin.triesLeft = config.admin.triesMax;
    if (!stateFile.empty())
        config.stateFile = stateFile;

    // Block the stop signals before any thread starts, then wait for one of them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for sigwait
    // instead of ending the process in some worker.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // A bad PIN option or an unreadable state file throws here and exits with 1.
        VirtualCard card(config);
        VpcdLink link(card, static_cast<std::uint16_t>(port), host);
        link.start();
        std::cout << "vivev-vcard: card on " << host << ":" << port << std::endl;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // The link is stopped before the scope ends and destroys the link and then the card it was
        // built on.
        link.stop();
    } catch (const std::exception& e) {
        std::cerr << "vivev-vcard: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
