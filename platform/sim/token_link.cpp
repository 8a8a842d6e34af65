/*
 * Forwards each ITokenLink request straight to a VirtualToken in this process, with no encoding or
 * caching, and builds snapshots with vivev::sim::describe. presence() and scsiIfCurrent() are not
 * overridden, so the base versions ask attached() and generation() separately and check the
 * generation before calling scsi().
 */
#include "platform/sim/token_link.h"

namespace vivev::platform::sim {

bool LocalTokenLink::attached() {
    return token_.attached();
}

std::uint32_t LocalTokenLink::generation() {
    return token_.generation();
}

TokenSnapshot LocalTokenLink::snapshot() {
    return vivev::sim::describe(token_);
}

vivev::sim::ByteResult LocalTokenLink::stringDescriptor(std::uint8_t index, std::uint16_t language) {
    return token_.stringDescriptor(index, language);
}

vivev::sim::ScsiResult LocalTokenLink::scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                            std::span<const std::uint8_t> dataOut,
                                            std::uint32_t dataInLength) {
    return token_.scsi(unit, cdb, dataOut, dataInLength);
}

vivev::sim::IoStatus LocalTokenLink::hidWrite(std::span<const std::uint8_t> report) {
    return token_.hidWrite(report);
}

vivev::sim::ByteResult LocalTokenLink::hidRead() {
    return token_.hidRead();
}

}  // namespace vivev::platform::sim
