/*
 * Builds the vendor command blocks of the flash-controller core. Each builder fills a 12-byte
 * block, attaches the data-in length and the modes in which the command may be sent, and returns
 * it for the transport to send or refuse. Multi-byte fields inside blocks are little-endian,
 * written through putLe16 and putLe32. The information read is the one command whose block layout
 * changes with the access mode. The page, capacity and partition reads exclude Hid, and the
 * interface and security-state commands exclude HidLegacy, through the two sets below.
 */
#include "phi/commands.h"

namespace vivev::phi::commands {
namespace {

// Every reachable mode except Hid, so HidLegacy is still allowed for the page, capacity, partition
// and attribute reads.
constexpr ModeSet kNotHid = kAllDeviceModes.without(AccessMode::Hid);
// Every reachable mode except HidLegacy, used by the channel, interface and security-state
// commands.
constexpr ModeSet kNotHidLegacy = kAllDeviceModes.without(AccessMode::HidLegacy);

// Opcodes and sub-codes of the vendor set.
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpVendor06 = 0x06;
constexpr std::uint8_t kOpVendorFF = 0xFF;
constexpr std::uint8_t kOpVendorF6 = 0xF6;
constexpr std::uint8_t kOpSecurityState = 0x0D;
constexpr std::uint8_t kSubInfoRead = 0x05;
constexpr std::uint8_t kSubOlderCapacity = 0x0C;
constexpr std::uint8_t kSubActivation = 0x1D;
constexpr std::uint8_t kSubInterface = 0x36;
constexpr std::uint8_t kInterfaceNotice = 0x4D;
constexpr std::uint8_t kInterfaceQuery = 0x4E;
constexpr std::uint8_t kInterfaceSet = 0x4A;

// Every reading command shares the fixed timeout; only the block, the length and the modes differ.
VendorCommand dataIn(CommandBlock block, std::uint32_t length, ModeSet modes) {
    return VendorCommand{block, DataDirection::DataIn, length, kCommandTimeoutSeconds, modes};
}

// Least significant byte first: page 0x0102 gives b[at] = 0x02 and b[at + 1] = 0x01.
void putLe16(CommandBlock& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// For example 512 (0x200) is written as 00 02 00 00.
void putLe32(CommandBlock& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Copies all four selector bytes; callers place the selector at offset 2 or 3, which stays inside
// the 12-byte block.
void putSelector(CommandBlock& b, std::size_t at, const InfoSelector& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        b[at + i] = s[i];
    }
}

}  // namespace

// The allocation length 44 fits in the single byte at offset 4, and the data phase asks for the
// same 44 bytes.
VendorCommand inquiry() {
    return dataIn({kOpInquiry, 0, 0, 0, static_cast<std::uint8_t>(kInquiryLength)}, kInquiryLength,
                  kPassThroughModes);
}

// The mode passed must be the one the command is sent in, because each form allows only its own
// modes; a mismatch fails in the transport, unsent.
VendorCommand informationRead(const InfoSelector& selector, AccessMode mode) {
    CommandBlock b{};
    if (mode == AccessMode::HidLegacy) {
        b[0] = kOpVendorFF;
        b[1] = 0x04;
        b[2] = 0x01;
        putSelector(b, 3, selector);
        // The HID forms return 512 bytes and the pass-through form 528, and kInfoBufferSize holds
        // either.
        return dataIn(b, kInfoLengthHid, {AccessMode::HidLegacy});
    }
    if (mode == AccessMode::Hid) {
        b[0] = kOpVendorF6;
        b[1] = kOpVendor06;
        b[2] = kSubInfoRead;
        putSelector(b, 3, selector);
        return dataIn(b, kInfoLengthHid, {AccessMode::Hid});
    }
    // Any mode other than the two HID ones gets the pass-through form, whose mode set excludes
    // NoTarget and None.
    b[0] = kOpVendor06;
    b[1] = kSubInfoRead;
    putSelector(b, 2, selector);
    return dataIn(b, kInfoLengthPassThrough, kPassThroughModes);
}

// The page number goes at bytes 3..4 and the length at 5..8, both little-endian, followed by bytes
// 02 A2 at 9..10.
VendorCommand vendorPageRead(std::uint16_t page, std::uint32_t length) {
    CommandBlock b{kOpVendorFF, 0x00, 0x00};
    putLe16(b, 3, page);
    putLe32(b, 5, length);
    b[9] = 0x02;
    b[10] = 0xA2;
    return dataIn(b, length, kNotHid);
}

VendorCommand capacityPageRead() {
    return dataIn({kOpVendorFF, 0x00, 0x00, 0x08, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0xA2},
                  kCapacityPageLength, kNotHid);
}

VendorCommand olderCapacityRead() {
    return dataIn({kOpVendor06, kSubOlderCapacity}, kOlderCapacityLength, kNotHid);
}

// Sub-code 0x21 carries the table length 512 at bytes 3..6 as 00 02 00 00.
VendorCommand partitionTableRead() {
    CommandBlock b{kOpVendorFF, 0x21, 0x00};
    putLe32(b, 3, kPartitionTableLength);
    return dataIn(b, kPartitionTableLength, kNotHid);
}

// The partition index goes at byte 3; kWholeDevice (255) asks for the attributes of the whole
// device.
VendorCommand partitionAttributeRead(std::uint8_t index) {
    return dataIn({kOpVendorFF, 0xA0, 0x00, index}, kAttributeLength, kNotHid);
}

VendorCommand activation() {
    return VendorCommand{{kOpVendor06, kSubActivation, 0x00, 0x00, 0x41, 0x57},
                         DataDirection::NoData,
                         0,
                         kCommandTimeoutSeconds,
                         kPassThroughModes};
}

// The form byte, 'S' or 'H', goes at byte 3; the command has no data phase, so its length is 0.
VendorCommand channelNotice(ChannelForm form) {
    return VendorCommand{
        {kOpVendor06, kSubInterface, kInterfaceNotice, static_cast<std::uint8_t>(form), 0x43},
        DataDirection::NoData,
        0,
        kCommandTimeoutSeconds,
        kNotHidLegacy};
}

VendorCommand interfaceQuery() {
    return dataIn({kOpVendor06, kSubInterface, kInterfaceQuery}, kInterfaceAnswerLength, kNotHidLegacy);
}

VendorCommand permanentInterfaceSet(std::uint8_t interfaceCode) {
    // Any nonzero code selects 'C', not only 1.
    const std::uint8_t letter = interfaceCode == 0 ? 0x48 : 0x43;  // 'H' or 'C'
    return dataIn({kOpVendor06, kSubInterface, kInterfaceSet, letter}, kInterfaceAnswerLength, kNotHidLegacy);
}

// Same shape as the inquiry block, with the 8-byte answer length at offset 4.
VendorCommand securityStateRead() {
    return dataIn({kOpSecurityState, 0, 0, 0, static_cast<std::uint8_t>(kSecurityStateLength)},
                  kSecurityStateLength, kNotHidLegacy);
}

}  // namespace vivev::phi::commands
