/*
 * Builds the bytes the token returns on its USB control endpoint and watches string reads for the
 * interface-switch pattern. The descriptors are put together from fixed bytes plus the ids,
 * interface and report length passed in. String descriptors widen the model's ASCII texts.
 * SwitchSequence keeps only a count of how many pattern reads have matched so far; the token
 * resets it on a read of an unknown index.
 */
#include "sim/firmware/usb_identity.h"

#include <algorithm>
#include <cstdio>

#include "sim/firmware/protocol.h"

namespace vivev::sim::usb {
namespace {

constexpr std::uint8_t kTypeDevice = 1;
constexpr std::uint8_t kTypeConfiguration = 2;
constexpr std::uint8_t kTypeString = 3;
constexpr std::uint8_t kTypeInterface = 4;
constexpr std::uint8_t kTypeEndpoint = 5;
constexpr std::uint8_t kTypeClass = 0x21;  // HID / CCID functional descriptor
constexpr std::uint16_t kLanguageEnUs = 0x0409;
constexpr std::uint16_t kBulkPacket = 512;
constexpr std::uint16_t kInterruptPacket = 64;
constexpr std::size_t kMaxStringChars = 126;  // a descriptor is at most 254 bytes

// Appends one 7-byte endpoint descriptor with the packet size low byte first. Address bit 0x80
// marks an IN endpoint, as in the USB standard.
void endpoint(std::vector<std::uint8_t>& d, std::uint8_t address, std::uint8_t attributes,
              std::uint16_t packet, std::uint8_t interval) {
    d.insert(d.end(), {7, kTypeEndpoint, address, attributes, static_cast<std::uint8_t>(packet),
                       static_cast<std::uint8_t>(packet >> 8), interval});
}

void interfaceHeader(std::vector<std::uint8_t>& d, std::uint8_t number, std::uint8_t endpoints,
                     std::uint8_t cls, std::uint8_t sub, std::uint8_t protocol) {
    d.insert(d.end(), {9, kTypeInterface, number, 0, endpoints, cls, sub, protocol, 0});
}

// Puts each ASCII byte in the low half of a UTF-16LE unit and leaves the high byte zero. Text is
// cut at 126 characters so the length fits its one byte (2 + 252 = 254). Example: "abc" gives 8
// bytes: 8, 3, 'a', 0, 'b', 0, 'c', 0. Empty text gives the 2-byte header alone.
std::vector<std::uint8_t> utf16Descriptor(const std::string& text) {
    const std::size_t n = std::min(text.size(), kMaxStringChars);
    std::vector<std::uint8_t> d(2 + 2 * n, 0);
    d[0] = static_cast<std::uint8_t>(d.size());
    d[1] = kTypeString;
    for (std::size_t i = 0; i < n; ++i) {
        d[2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    }
    return d;
}

}  // namespace

std::vector<std::uint8_t> deviceDescriptor(std::uint16_t vendorId, std::uint16_t productId) {
    // Bytes 8..11 stay zero here. The two writes below fill them at the idVendor and idProduct
    // offsets of the standard device descriptor.
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(kDeviceDescriptorLength),
                                kTypeDevice,
                                0x00,
                                0x02,  // USB 2.0
                                0x00,
                                0x00,
                                0x00,  // class per interface
                                64,
                                0,
                                0,
                                0,
                                0,
                                0x00,
                                0x01,  // device release 1.00
                                kStringManufacturer,
                                kStringProduct,
                                kStringSerial,
                                1};
    proto::putLe16(d, 8, vendorId);
    proto::putLe16(d, 10, productId);
    return d;
}

// Interface 0 is mass storage in both modes, and interface 1 is HID or CCID according to
// `current`. The total length at bytes 2..3 is written last, after every append: 64 bytes for HID
// and 116 for CCID.
std::vector<std::uint8_t> configurationDescriptor(UsbInterface current, std::uint16_t inputReportLength) {
    std::vector<std::uint8_t> d{9, kTypeConfiguration, 0, 0, 2, 1, 0, 0x80, 50};  // bus powered, 100 mA
    interfaceHeader(d, 0, 2, kClassMassStorage, 0x06, 0x50);                      // SCSI, bulk-only
    endpoint(d, 0x81, 0x02, kBulkPacket, 0);
    endpoint(d, 0x02, 0x02, kBulkPacket, 0);
    if (current == UsbInterface::Hid) {
        interfaceHeader(d, 1, 2, kClassHid, 0, 0);
        d.insert(d.end(), {9, kTypeClass, 0x11, 0x01, 0, 1, 0x22, 34, 0});  // HID 1.11, one report descriptor
        // Caps the interrupt IN packet at 64. The default 65-byte report gives 64, and a 9-byte
        // report gives 9.
        const auto packet = static_cast<std::uint16_t>(std::min<std::uint16_t>(inputReportLength, 64));
        endpoint(d, 0x83, 0x03, packet, 1);
        endpoint(d, 0x04, 0x03, kInterruptPacket, 1);
    } else {
        interfaceHeader(d, 1, 3, kClassCcid, 0, 0);
        std::vector<std::uint8_t> ccid(54, 0);
        ccid[0] = 54;
        ccid[1] = kTypeClass;
        proto::putLe16(ccid, 2, 0x0110);  // CCID 1.10
        ccid[5] = 0x07;                   // 5 V, 3 V, 1.8 V
        ccid[6] = 0x03;                   // T=0 and T=1
        ccid[52] = 0x01;                  // one busy slot at a time
        d.insert(d.end(), ccid.begin(), ccid.end());
        endpoint(d, 0x85, 0x02, kBulkPacket, 0);
        endpoint(d, 0x06, 0x02, kBulkPacket, 0);
        // Third endpoint, matching the count of 3 given in the CCID interface header above.
        endpoint(d, 0x87, 0x03, 8, 16);
    }
    proto::putLe16(d, 2, static_cast<std::uint16_t>(d.size()));
    return d;
}

std::string string4(const TokenModel& model, UsbInterface current, std::uint16_t vendorId,
                    std::uint16_t productId) {
    std::string s = model.olderKindU3 ? "U3" : (current == UsbInterface::Hid ? "SH" : "SC");
    s += " Vivev Token";
    // Pads the prefix and name, 14 characters here, with 7 spaces to reach 21, so the ids start at
    // kString4VendorAt. Example: ids 0x2F1A and 0x0101 append "2F1A0101", for 29 characters in
    // all.
    s.resize(kString4VendorAt, ' ');
    char ids[9];
    std::snprintf(ids, sizeof ids, "%04X%04X", vendorId, productId);
    s += ids;
    return s;
}

std::optional<std::vector<std::uint8_t>> stringDescriptor(const TokenModel& model, std::uint8_t index,
                                                          UsbInterface current, std::uint16_t vendorId,
                                                          std::uint16_t productId) {
    switch (index) {
        case 0:
            return std::vector<std::uint8_t>{4, kTypeString, static_cast<std::uint8_t>(kLanguageEnUs),
                                             static_cast<std::uint8_t>(kLanguageEnUs >> 8)};
        case kStringManufacturer:
            return utf16Descriptor(model.manufacturer);
        case kStringProduct:
            return utf16Descriptor(model.product);
        case kStringSerial:
            return utf16Descriptor(model.serial);
        case kStringInterface:
            return utf16Descriptor(string4(model, current, vendorId, productId));
        case kString5:
            return utf16Descriptor(model.string5);
        case kString6:
            return utf16Descriptor(model.string6);
        // Any index above 6. The token turns this nullopt into BadRequest and resets its switch
        // sequence.
        default:
            return std::nullopt;
    }
}

// Example of the fallback: after 5,5 a third 5 misses the expected 6 but keeps seen_ at 2. After
// 5,5,6 a 5 restarts at 1. After 5,5,6,6,5 a 6 restarts at 0.
bool SwitchSequence::feed(std::uint8_t index) {
    if (index == kPattern[seen_]) {
        ++seen_;
    } else {
        // Restart; the longest tail of what was read that begins the pattern is at most "5" or "5,5".
        const bool twoFives =
            index == 5 && seen_ >= 2 && kPattern[seen_ - 1] == 5 && kPattern[seen_ - 2] == 5;
        seen_ = index == 5 ? (twoFives ? 2 : 1) : 0;
    }
    // Resetting on completion keeps seen_ below 6, so kPattern[seen_] stays in range on the next
    // call.
    if (seen_ == kPattern.size()) {
        seen_ = 0;
        return true;
    }
    return false;
}

}  // namespace vivev::sim::usb
