#pragma once
// Tokens living in a vivev-sim daemon, reached over its Unix socket. One connection per process is
// shared by the links of all its tokens. When the daemon goes away its tokens read as unplugged.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/machine_view/sim_host.h"
#include "platform/machine_view/token_link.h"

namespace vivev::platform::sim {

class DaemonConnection {
public:
    // Connects at once; connected() tells whether anybody answered.
    explicit DaemonConnection(std::string socketPath);
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The number of tokens the daemon serves (0 when not connected).
    std::uint32_t tokenCount();
    // One request, one answer; nothing when the daemon is gone (the connection is then closed).
    std::optional<std::vector<std::uint8_t>> call(const std::vector<std::uint8_t>& request);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

class SocketTokenLink final : public ITokenLink {
public:
    // `number` counts the daemon's tokens from 1.
    SocketTokenLink(std::shared_ptr<DaemonConnection> connection, std::uint32_t number)
        : connection_(std::move(connection)), number_(number) {}

    bool attached() override;
    std::uint32_t generation() override;
    Presence presence() override;
    TokenSnapshot snapshot() override;
    vivev::sim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override;
    vivev::sim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength) override;
    vivev::sim::ScsiResult scsiIfCurrent(std::uint32_t generation, std::uint8_t unit,
                                         std::span<const std::uint8_t> cdb,
                                         std::span<const std::uint8_t> dataOut,
                                         std::uint32_t dataInLength) override;
    vivev::sim::IoStatus hidWrite(std::span<const std::uint8_t> report) override;
    vivev::sim::ByteResult hidRead() override;

private:
    vivev::sim::ScsiResult scsiRequest(std::optional<std::uint32_t> generation, std::uint8_t unit,
                                       std::span<const std::uint8_t> cdb,
                                       std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength);

    std::shared_ptr<DaemonConnection> connection_;
    std::uint32_t number_;
    // What the daemon last said about the token, and when. A plain block read or write that went
    // through in a generation proves the token was there, so presence checks in a stream of such
    // commands need no round trip of their own; anything else forgets it.
    std::optional<Presence> known_;
    std::chrono::steady_clock::time_point knownAt_;
};

// A program's host: the simulated machine with the tokens of the daemon on `socketPath` (default:
// $VIVEV_SIM_SOCKET, else $XDG_RUNTIME_DIR/vivev-sim.sock, else /tmp/vivev-sim-<uid>.sock). With no
// daemon running the machine has no tokens. Its file manager shows extracted copies of the volumes.
std::unique_ptr<SimHost> MakeDaemonHost(MachineConfig config = {}, std::string socketPath = {});

}  // namespace vivev::platform::sim
