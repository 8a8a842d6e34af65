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
    // A daemon that does not answer a request within this long counts as gone (it may be stopped).
    static constexpr std::chrono::milliseconds kAnswerLimit{30000};

    // Connects at once; connected() tells whether anybody answered, problem() why not.
    explicit DaemonConnection(std::string socketPath, std::chrono::milliseconds answerLimit = kAnswerLimit);
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // What went wrong with the daemon last, for a person: no daemon, another user's, no answer.
    std::string problem() const;
    // The number of tokens the daemon serves (0 when not connected or the answer is not believable).
    std::uint32_t tokenCount();
    // One request, one answer; nothing when the daemon is gone (the connection is then closed).
    std::optional<std::vector<std::uint8_t>> call(const std::vector<std::uint8_t>& request);

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::chrono::milliseconds answerLimit_;
    int fd_ = -1;
    std::string problem_;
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
// When `problem` is given it receives why the daemon could not be used (empty when it could).
std::unique_ptr<SimHost> MakeDaemonHost(MachineConfig config = {}, std::string socketPath = {},
                                        std::string* problem = nullptr);

}  // namespace vivev::platform::sim
