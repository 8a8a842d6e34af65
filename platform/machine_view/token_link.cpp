/*
 * Answers the host's questions about a token in this same process by passing each one to the
 * VirtualToken it holds by reference. snapshot gathers the host's whole view in one pass, and
 * every other method returns the token's own result unchanged.
 */
#include "platform/machine_view/token_link.h"

namespace vivev::platform::sim {

bool LocalTokenLink::attached() {
    return token_.attached();
}

std::uint32_t LocalTokenLink::generation() {
    return token_.generation();
}

// Presence is read first: a detached token gives only attached and generation, with every other
// field at its default. Both descriptors are read before anything else is copied, so a failed read
// returns a snapshot with no text or units.
TokenSnapshot LocalTokenLink::snapshot() {
    TokenSnapshot s;
    s.attached = token_.attached();
    s.generation = token_.generation();
    if (!s.attached) {
        return s;
    }
    auto device = token_.deviceDescriptor();
    auto config = token_.configurationDescriptor();
    if (device.status != vivev::sim::IoStatus::Ok || config.status != vivev::sim::IoStatus::Ok) {
        // Vanished while being described: the host sees it as unplugged.
        s.attached = false;
        return s;
    }
    s.deviceDescriptor = std::move(device.bytes);
    s.configurationDescriptor = std::move(config.bytes);
    s.serial = token_.serial();
    s.vendorText = token_.model().manufacturer;
    s.productText = token_.model().product;
    s.currentInterface = token_.currentInterface();
    s.units = token_.units();
    s.inputReportLength = token_.inputReportLength();
    // The output length is the token type's fixed constant, not a value asked of this token,
    // narrowed to 16 bits.
    s.outputReportLength = static_cast<std::uint16_t>(vivev::sim::VirtualToken::kOutputReportLength);
    return s;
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
