#pragma once
// vivev-sim's server: virtual tokens kept in a state folder, served on a Unix socket, their cards
// inserted into pcscd through vpcd. Each client is served on a thread of its own, and each token
// takes one request at a time: a slow command of one token holds up that token's clients only. A
// request, once received, is carried out whole, so a client that goes away mid-request never leaves
// a token half-changed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/daemon/wire.h"

namespace vivev::sim {

// A state folder or socket the daemon cannot use; the text says which and why.
class DaemonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DaemonOptions {
    std::filesystem::path stateDir;        // must exist
    unsigned tokens = 1;                   // tokens to have at least; more found in the folder are kept
    std::string socketPath;                // empty: wire::defaultSocketPath()
    std::vector<std::uint16_t> vpcdPorts;  // card of token i on port i; fewer ports: no card link
    std::uint32_t flashMiB = 1024;         // size of newly created tokens
    std::uint32_t cdMiB = 128;
    // Device type of newly created tokens: 21 has a CD-ROM and a flash partition, 3 a flash partition
    // alone (one drive letter). Any type of the layout table is taken.
    std::uint8_t deviceType = 21;
    // A client must send a whole request, and take a whole answer, within this long.
    std::chrono::milliseconds requestTimeout{5000};
};

class SimDaemon {
public:
    // Loads the tokens of the folder and creates missing ones; nothing existing is overwritten.
    // Throws DaemonError.
    explicit SimDaemon(DaemonOptions options);
    ~SimDaemon();
    SimDaemon(const SimDaemon&) = delete;
    SimDaemon& operator=(const SimDaemon&) = delete;

    // Binds the socket: refuses a path where a daemon answers or that is not a socket; replaces a
    // stale socket left by a daemon that died. Throws DaemonError.
    void listen();
    // Starts the card links (threads: call after any fork).
    void startCards();
    // Serves until a stop request or until stopFd becomes readable; every client's thread has ended
    // when it returns. Removes the socket on return.
    void serve(int stopFd);

    std::size_t tokenCount() const;
    const std::string& socketPath() const { return socketPath_; }

    // One request payload in, one answer out (public for tests). Safe to call from several threads.
    wire::Bytes handle(std::span<const std::uint8_t> request);

private:
    struct Slot;
    nlohmann::json control(const nlohmann::json& request);
    Slot& slot(const nlohmann::json& request);
    void loadOrCreate(unsigned number);
    // One client's requests, in turn, until it leaves, breaks the protocol or misses a deadline.
    void serveClient(int fd);
    void wakeServer();

    DaemonOptions options_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::atomic<bool> stopRequested_ = false;
    std::atomic<int> wakeFd_ = -1;  // written to wake the accepting loop (a stop, a client's end)
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace vivev::sim
