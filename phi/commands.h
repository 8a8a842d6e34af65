// The vendor command catalogue of the flash-controller core: each command as a named builder of its
// 12-byte block, data phase, timeout and the access modes in which it may be sent.
#pragma once

#include <array>
#include <cstdint>

#include "phi/access_mode.h"

namespace vivev::phi {

enum class DataDirection : std::uint8_t { DataOut = 0, DataIn = 1, NoData = 2 };

inline constexpr std::size_t kCommandBlockSize = 12;
using CommandBlock = std::array<std::uint8_t, kCommandBlockSize>;

// Every command of the core waits at most this long for the device.
inline constexpr std::uint32_t kCommandTimeoutSeconds = 10;

struct VendorCommand {
    CommandBlock block{};
    DataDirection direction = DataDirection::NoData;
    std::uint32_t length = 0;  // data phase in bytes
    std::uint32_t timeoutSeconds = kCommandTimeoutSeconds;
    ModeSet modes;  // outside these modes the command fails with transport result 1, unsent
};

using InfoSelector = std::array<std::uint8_t, 4>;

// Information-read selectors.
inline constexpr InfoSelector kPlainBlock{0, 0, 0, 0};
inline constexpr InfoSelector kInfoPage{'I', 'N', 'F', 'O'};
inline constexpr InfoSelector kRdPage{'R', 'D', 0, 0};

// Answer sizes of the information read: pass-through returns 528 bytes, HID 512. Buffers for it are
// always kInfoBufferSize long so that either form fits.
inline constexpr std::uint32_t kInfoLengthPassThrough = 528;
inline constexpr std::uint32_t kInfoLengthHid = 512;
inline constexpr std::size_t kInfoBufferSize = kInfoLengthPassThrough;

inline constexpr std::uint32_t kInquiryLength = 44;

// Channel-notice forms: 'S' from the pass-through side, 'H' from the HID side.
enum class ChannelForm : std::uint8_t { PassThrough = 0x53, Hid = 0x48 };

namespace commands {

VendorCommand inquiry();
// The form (pass-through, HidLegacy, Hid) follows the access mode the command will be sent in.
VendorCommand informationRead(const InfoSelector& selector, AccessMode mode);
// Length 1 to 65536.
VendorCommand vendorPageRead(std::uint16_t page, std::uint32_t length);
VendorCommand capacityPageRead();
VendorCommand olderCapacityRead();
VendorCommand partitionTableRead();
// index 255 reads the attributes of the whole device.
VendorCommand partitionAttributeRead(std::uint8_t index);
VendorCommand activation();
VendorCommand channelNotice(ChannelForm form);
VendorCommand interfaceQuery();
// interfaceCode 0 (HID) or 1 (CCID).
VendorCommand permanentInterfaceSet(std::uint8_t interfaceCode);
VendorCommand securityStateRead();

inline constexpr std::uint8_t kWholeDevice = 255;
inline constexpr std::uint32_t kVendorPageLength = 512;
inline constexpr std::uint32_t kCapacityPageLength = 20;
inline constexpr std::uint32_t kOlderCapacityLength = 4;
inline constexpr std::uint32_t kPartitionTableLength = 512;
inline constexpr std::uint32_t kAttributeLength = 16;
inline constexpr std::uint32_t kInterfaceAnswerLength = 512;
inline constexpr std::uint32_t kSecurityStateLength = 8;

}  // namespace commands
}  // namespace vivev::phi
