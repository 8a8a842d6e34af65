#pragma once
// The narrow seam between the simulated host and a token: what the host learns about a token and
// the requests it forwards. Everything is plain data, so a token may live in this process or in a
// daemon behind a socket.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace vivev::platform::sim {

// Everything the host derives its view from, read in one go.
using TokenSnapshot = vivev::sim::TokenDescription;

class ITokenLink {
public:
    virtual ~ITokenLink() = default;

    // Cheap check whether the snapshot is still current.
    virtual bool attached() = 0;
    virtual std::uint32_t generation() = 0;
    // Both at once; a link that pays per question answers them in one.
    struct Presence {
        bool attached = false;
        std::uint32_t generation = 0;
    };
    virtual Presence presence() { return {attached(), generation()}; }
    virtual TokenSnapshot snapshot() = 0;

    // Requests a host sends to the device. String descriptor reads may switch its interface.
    virtual vivev::sim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) = 0;
    virtual vivev::sim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                        std::span<const std::uint8_t> dataOut,
                                        std::uint32_t dataInLength) = 0;
    // The command, only while the token is attached in `generation` (else NoDevice, nothing sent).
    virtual vivev::sim::ScsiResult scsiIfCurrent(std::uint32_t generation, std::uint8_t unit,
                                                 std::span<const std::uint8_t> cdb,
                                                 std::span<const std::uint8_t> dataOut,
                                                 std::uint32_t dataInLength) {
        const Presence now = presence();
        if (!now.attached || now.generation != generation) {
            vivev::sim::ScsiResult gone;
            gone.io = vivev::sim::IoStatus::NoDevice;
            return gone;
        }
        return scsi(unit, cdb, dataOut, dataInLength);
    }
    virtual vivev::sim::IoStatus hidWrite(std::span<const std::uint8_t> report) = 0;
    virtual vivev::sim::ByteResult hidRead() = 0;
};

// A link to a token living in this process.
class LocalTokenLink final : public ITokenLink {
public:
    explicit LocalTokenLink(vivev::sim::VirtualToken& token) : token_(token) {}

    bool attached() override;
    std::uint32_t generation() override;
    TokenSnapshot snapshot() override;
    vivev::sim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override;
    vivev::sim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength) override;
    vivev::sim::IoStatus hidWrite(std::span<const std::uint8_t> report) override;
    vivev::sim::ByteResult hidRead() override;

private:
    vivev::sim::VirtualToken& token_;
};

}  // namespace vivev::platform::sim
