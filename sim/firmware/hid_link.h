// The device side of the vendor HID report exchange: a command report ("TORM"), data reports in the
// announced direction, then one status report whose byte 7 flags a failed command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/controller.h"
#include "sim/firmware/protocol.h"

namespace vivev::sim {

enum class HidDirection : std::uint8_t { Out, In, None };

class HidLink {
public:
    static constexpr std::uint32_t kMaxTransfer = 1024 * 1024;

    using Runner = std::function<Controller::Outcome(const Controller::Request&)>;
    enum class WriteResult : std::uint8_t { Ok, BadReport, Vanished };

    explicit HidLink(std::uint16_t inputReportLength) : inputLength_(inputReportLength) {}

    WriteResult write(std::span<const std::uint8_t> report, const Runner& run);
    std::optional<std::vector<std::uint8_t>> read();
    void reset();
    std::size_t pending() const { return (input_.size() - inputAt_) / inputLength_; }

    // Host side: the command report for a block, or nothing for a first byte the exchange refuses.
    static std::optional<std::vector<std::uint8_t>> encodeCommand(const proto::Cdb& cdb,
                                                                  HidDirection direction,
                                                                  std::uint32_t length, std::size_t inChunk);
    // Device side: the block a command report carries.
    static proto::Cdb decodeCommand(std::span<const std::uint8_t> report);

private:
    struct Collecting {
        proto::Cdb cdb{};
        std::uint32_t length = 0;
        std::uint32_t reports = 0;
        std::vector<std::uint8_t> data;
    };

    std::size_t inChunk() const { return inputLength_ - 1u; }
    WriteResult finish(const Controller::Outcome& o, std::uint32_t inReports);
    void queueStatus(bool failed, std::uint8_t status, const proto::Sense& sense);
    void dropInput();
    // Room for one more input report at the end of the queue, zero-filled.
    std::span<std::uint8_t> queueReport();

    std::uint16_t inputLength_;
    std::optional<Collecting> collecting_;
    // The input reports not yet read, back to back, each inputLength_ bytes: a transfer of a megabyte
    // is one buffer, not thousands of small ones. The next unread report starts at inputAt_.
    std::vector<std::uint8_t> input_;
    std::size_t inputAt_ = 0;
};

}  // namespace vivev::sim
