// What the token answers on its USB control endpoint: descriptors and strings, and the string-read
// sequence that makes it change interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace vivev::sim::usb {

constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;
constexpr std::uint8_t kStringInterface = 4;
constexpr std::uint8_t kString5 = 5;
constexpr std::uint8_t kString6 = 6;
constexpr std::size_t kString4VendorAt = 21;  // characters of the vendor id in string 4
constexpr std::size_t kString4ProductAt = 25;

constexpr std::uint8_t kClassMassStorage = 0x08;
constexpr std::uint8_t kClassHid = 0x03;
constexpr std::uint8_t kClassCcid = 0x0B;

std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId);
std::vector<std::uint8_t> configurationDescriptor(UsbInterface current, std::uint16_t inputReportLength);
// String 4: "SH"/"SC" (or "U3") naming the interface, the ids as hexadecimal at 21..24 and 25..28.
std::string string4(const TokenModel& model, UsbInterface current, std::uint16_t vendorId,
                    std::uint16_t productId);
// The string descriptor (length, type 3, UTF-16LE text); index 0 lists the languages. Nothing for an
// index the token does not have.
std::optional<std::vector<std::uint8_t>> stringDescriptor(const TokenModel& model, std::uint8_t index,
                                                          UsbInterface current, std::uint16_t vendorId,
                                                          std::uint16_t productId);

// Watches string reads for 5,5,6,6,5,5 in a row.
class SwitchSequence {
public:
    // True when this read completes the sequence.
    bool feed(std::uint8_t index);
    void reset() { seen_ = 0; }

private:
    static constexpr std::array<std::uint8_t, 6> kPattern{5, 5, 6, 6, 5, 5};
    std::size_t seen_ = 0;
};

}  // namespace vivev::sim::usb
