#pragma once
// A private pcscd for tests and scripts: its own socket, its own reader configuration with vpcd slots
// on free TCP ports, started in the foreground and stopped by its owner. The machine's own pcscd and
// its /run/pcscd socket are never touched.
//
// The reader configuration has one vpcd entry, which gives two readers (slots) on two consecutive
// ports. (vpcd keeps its slots in driver-wide state, so a second entry in the same pcscd would share
// them.) With card names, there is one entry per card instead, each loading its own copy of the
// driver, named after the card as a reader built into a token is: the card goes in the entry's first
// slot. pcscd serves 16 readers at most, so 8 named cards.
//
// pcscd always binds /run/pcscd/pcscd.comm (it ignores PCSCLITE_CSOCK_NAME; only the client library
// reads it), so the daemon runs in a private mount namespace in which a folder of ours is mounted on
// /run. Clients reach the same socket through that folder by setting PCSCLITE_CSOCK_NAME. This needs
// CAP_SYS_ADMIN (root).
//
// The client library reads PCSCLITE_CSOCK_NAME once per process, so a process keeps one socket path:
// one PrivatePcscd at a time per process, restartable (stop/start) under the same path.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vivev::testsupport {

class PcscdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PrivatePcscd {
public:
    struct Options {
        // Working folder; empty: a folder under the temporary directory named after this process.
        std::filesystem::path dir;
        std::chrono::milliseconds readyTimeout{10000};
        // One reader per name ("Vivev card <name> 00 00"); empty: the two plain vpcd readers.
        std::vector<std::string> cardNames;
    };
    static constexpr std::size_t kMaxCardNames = 8;

    // Prepares the folder and the environment of this process; does not start the daemon.
    explicit PrivatePcscd(Options options);
    PrivatePcscd() : PrivatePcscd(Options{}) {}
    ~PrivatePcscd();  // stops the daemon and removes the folder
    PrivatePcscd(const PrivatePcscd&) = delete;
    PrivatePcscd& operator=(const PrivatePcscd&) = delete;

    // Starts pcscd and returns once its socket answers and every vpcd slot is listed as a reader. A
    // restart keeps the ports of the previous start when they are still free.
    // Throws PcscdError (with the daemon's log) on failure.
    void start();
    // Starts pcscd with an empty reader configuration.
    void startWithoutReaders();
    // SIGTERM, then SIGKILL after a grace period; waits for the process. Idempotent.
    void stop();
    bool running() const { return pid_ > 0; }

    const std::filesystem::path& dir() const { return dir_; }
    std::string socketPath() const;
    // vpcd slot ports; slot i is reader i of readerNames().
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    // The reader names pcscd listed at the last start, in slot order.
    const std::vector<std::string>& readerNames() const { return readers_; }
    // The port and slot of card i: with card names, the first slot of card i's entry; without, slot i.
    std::size_t cardCount() const;
    std::size_t cardSlot(std::size_t card) const;
    std::uint16_t cardPort(std::size_t card) const { return ports_.at(cardSlot(card)); }
    std::string log() const;
    // Waits until pcscd sees a card in the slot's reader (present) or none (!present); false on timeout.
    // pcscd polls vpcd slots about every 400 ms, so an insertion takes up to that long to show.
    bool waitForCard(std::size_t slot, bool present, std::chrono::milliseconds timeout) const;
    // Writes shell assignments (PCSCLITE_CSOCK_NAME, VIVEV_VPCD_PORTS: the cards' ports,
    // VIVEV_PCSCD_PID) to path.
    void writeEnvFile(const std::filesystem::path& path) const;

private:
    void launch(bool withReaders);
    void pickPorts();
    bool portsStillFree() const;
    void writeConfig();
    void waitReady(bool withReaders);

    Options options_;
    std::filesystem::path dir_;
    std::vector<std::uint16_t> ports_;
    std::vector<std::string> readers_;
    pid_t pid_ = -1;
};

}  // namespace vivev::testsupport
