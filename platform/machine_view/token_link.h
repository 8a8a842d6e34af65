#pragma once
// The narrow seam between the simulated host and a token: what the host learns about a token and
// the requests it forwards. Everything is plain data, so a token may live in this process or in a
// daemon behind a socket.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"
#include "sim/firmware/virtual_token.h"

namespace vivev::platform::sim {

// Everything the host derives its view from, read in one go.
using TokenSnapshot = vivev::sim::TokenDescription;

// Where a unit of a token sits on a machine that mounts volumes itself.
struct UnitPlace {
    std::string node;                // the node holding its file system, e.g. /dev/sdb1; empty when gone
    std::string mountPoint;          // where that file system is mounted; empty when it is not
    std::vector<std::string> nodes;  // every node of the unit: the disk, then its partitions
};

// Volumes the operating system mounts itself (real tokens): the view asks the token's link, instead
// of keeping the volume state of a simulated machine.
class ITokenVolumes {
public:
    virtual ~ITokenVolumes() = default;
    virtual UnitPlace place(std::uint8_t unit) = 0;
    // Unmounts every file system of the unit; err::kAccessDenied when one is in use.
    virtual ErrorCode unmount(std::uint8_t unit) = 0;
    // Mounts the unit's file system again (after a format or a resize).
    virtual ErrorCode mount(std::uint8_t unit) = 0;
    // Space of the mounted file system; err::kNotReady when it is not mounted.
    virtual ErrorCode space(std::uint8_t unit, DiskSpace& out) = 0;
    // Shows the unit's files in the file manager, mounting them first if need be.
    virtual ErrorCode show(std::uint8_t unit) = 0;
};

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

    // Null: the machine view keeps the token's volume state itself.
    virtual ITokenVolumes* volumes() { return nullptr; }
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
