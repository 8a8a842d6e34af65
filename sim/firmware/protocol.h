// The controller's wire vocabulary: command blocks, page layouts, sense codes and HID report framing.
// Shared by the firmware, its tests and its fuzz target; builders keep literals out of call sites.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vivev::sim::proto {

// Every block is 12 bytes. The builders below list only the leading bytes, and the array
// zero-fills the rest.
constexpr std::size_t kCdbLength = 12;
using Cdb = std::array<std::uint8_t, kCdbLength>;
using Selector = std::array<std::uint8_t, 4>;

// --- byte order helpers -------------------------------------------------------------------------

inline void putLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    // Low byte first: 0x1234 written at 3 puts 0x34 in byte 3 and 0x12 in byte 4. The span must
    // reach at + 2, because none of these helpers checks bounds.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// 512 becomes 00 02 00 00.
inline void putLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void putBe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    // High byte first: 0x1234 becomes 12 34.
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void putBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    // 0x00010000 becomes 00 01 00 00.
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
    }
}
inline std::uint16_t getLe16(std::span<const std::uint8_t> b, std::size_t at) {
    // The bytes promote to int before the shift, so the high byte keeps its bits until the final
    // cast.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t getLe32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each byte is widened to 32 bits before it is shifted, so the top byte shifts in unsigned
        // arithmetic.
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}
inline std::uint16_t getBe16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t getBe32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each step moves the value up one byte: 00 01 00 00 reads as 0x10000.
        v = (v << 8) | b[at + i];
    }
    return v;
}

// --- opcodes ------------------------------------------------------------------------------------

namespace op {
// On its own this is testUnitReady's all-zero block.
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kVendor06 = 0x06;
constexpr std::uint8_t kStateQuery = 0x0D;
constexpr std::uint8_t kVendor0E = 0x0E;
constexpr std::uint8_t kInquiry = 0x12;
// One of the five direct opcodes, together with 0x06, 0x0D, 0x0E and 0x5A.
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kModeSense10 = 0x5A;  // the write-protect query
// Used as a prefix ahead of an 06 form: infoReadHid is F6 06 05 followed by the selector.
constexpr std::uint8_t kVendorF6 = 0xF6;
// The FF family, whose second byte picks a command from opFF.
constexpr std::uint8_t kVendorFF = 0xFF;
}  // namespace op

// Second (and third) bytes of the 0x06 family.
namespace op06 {
// Second byte of 06 05 s0 s1 s2 s3, the information read by selector.
constexpr std::uint8_t kInfoRead = 0x05;
constexpr std::uint8_t kInfoWrite = 0x06;  // 06 06 01
constexpr std::uint8_t kInfoWriteTag = 0x01;
constexpr std::uint8_t kCapacityOlder = 0x0C;
// Followed by two zero bytes and then the two key bytes at 4 and 5.
constexpr std::uint8_t kActivation = 0x1D;
constexpr std::uint8_t kMediaChanged = 0x30;
constexpr std::uint8_t kInterface = 0x36;
// Third byte of the notice; the channel byte after it is kChannelScsi or kChannelHid.
constexpr std::uint8_t kChannelNotice = 0x4D;  // 06 36 4D c 43
constexpr std::uint8_t kInterfaceQuery = 0x4E;
constexpr std::uint8_t kSetPermanent = 0x4A;
constexpr std::uint8_t kActivationKey0 = 0x41;  // 'A'
constexpr std::uint8_t kActivationKey1 = 0x57;  // 'W'
constexpr std::uint8_t kChannelTail = 0x43;
constexpr std::uint8_t kChannelScsi = 0x53;  // 'S'
constexpr std::uint8_t kChannelHid = 0x48;   // 'H'
// Letters for setPermanent's byte 3. kLetterHid has the same value as kChannelHid, and kLetterCcid
// the same as kChannelTail, but they sit in different positions.
constexpr std::uint8_t kLetterHid = 0x48;    // 'H'
constexpr std::uint8_t kLetterCcid = 0x43;   // 'C'
}  // namespace op06

// Second (and third) bytes of the 0xFF family.
namespace opFF {
// Byte 1 is 0 for both forms, and byte 2 chooses between a page read (0) and a unit refresh (1).
constexpr std::uint8_t kPage = 0x00;  // FF 00 00 page read, FF 00 01 unit refresh
constexpr std::uint8_t kPageRead = 0x00;
constexpr std::uint8_t kUnitRefresh = 0x01;
constexpr std::uint8_t kUnitRefreshTag = 0x50;
// The capacity page puts kCapacityPageForm (0) here instead.
constexpr std::uint8_t kVendorPageForm = 0x02;  // byte 9 of a vendor page read
constexpr std::uint8_t kCapacityPageForm = 0x00;
constexpr std::uint8_t kPageTail = 0xA2;        // byte 10
// The byte-1 values 02, 04 and 07 each take kOne as byte 2.
constexpr std::uint8_t kWriteStatus = 0x02;     // FF 02 01
constexpr std::uint8_t kInfoReadLegacy = 0x04;  // FF 04 01
constexpr std::uint8_t kRangeClear = 0x07;      // FF 07 01
constexpr std::uint8_t kPartitionTable = 0x21;
constexpr std::uint8_t kVendorWrite = 0x42;
constexpr std::uint8_t kAttributes = 0xA0;
constexpr std::uint8_t kOne = 0x01;
}  // namespace opFF

// WRITE(10) marker bytes that let a block write reach the CD-ROM unit.
constexpr std::uint8_t kBlockWriteMark6 = 0x50;
// write10 puts kBlockWriteMark6 in byte 6 and this mark in byte 9; with marked = false both stay
// 0.
constexpr std::uint8_t kBlockWriteMark9 = 0x48;

constexpr std::uint8_t kAnyUnit = 0xFF;  // unit byte naming no unit / the whole device

// --- selectors and pages ------------------------------------------------------------------------

constexpr Selector kSelectorPlain{0, 0, 0, 0};
// Bytes 2..5 of infoRead: the character codes of INFO.
constexpr Selector kSelectorInfo{'I', 'N', 'F', 'O'};
constexpr Selector kSelectorRd{'R', 'D', 0, 0};

// The pass-through page is 16 bytes longer than the HID one, and the static_asserts below keep
// every host-read field within the first 512.
constexpr std::size_t kPageLength = 528;     // information read by pass-through
constexpr std::size_t kHidPageLength = 512;  // information read over HID
constexpr std::size_t kInfoWriteLength = 512;
constexpr std::size_t kInterfaceAnswerLength = 512;
constexpr std::size_t kVendorPageLength = 512;
constexpr std::uint32_t kMaxVendorPageLength = 65536;
constexpr std::size_t kCapacityPageLength = 32;
constexpr std::size_t kCapacityOlderLength = 4;
constexpr std::size_t kPartitionTableLength = 512;
// Eight 8-byte entries starting at byte 1 fill bytes 1..64 of the 512-byte table.
constexpr std::size_t kPartitionEntries = 8;
constexpr std::size_t kAttributeLength = 16;
constexpr std::size_t kWriteStatusLength = 512;
constexpr std::size_t kStateLength = 8;
constexpr std::size_t kModeSenseLength = 8;
constexpr std::size_t kInquiryLength = 44;
constexpr std::size_t kSenseLength = 18;
constexpr std::size_t kReadCapacityLength = 8;

namespace plain {
// Byte offsets into the plain information page.
constexpr std::size_t kDescriptor = 0;  // 18-byte USB device descriptor
constexpr std::size_t kVendorId = 8;
constexpr std::size_t kProductId = 10;
constexpr std::size_t kSerialIndex = 16;
// 44 + 26 = 70, the second string, and 70 + 26 = 96, the serial, so the three fields lie back to
// back.
constexpr std::size_t kManufacturer = 44;  // length byte, type byte, then 8-bit text
constexpr std::size_t kSecondString = 70;
constexpr std::size_t kStringField = 26;
// Two header bytes come first; twelve UTF-16 characters then end at 122, before the firmware field
// at 148.
constexpr std::size_t kSerial = 96;  // string descriptor, UTF-16 from 98
constexpr std::size_t kFirmware = 148;
constexpr std::size_t kProductCode = 154;  // big-endian
// Sixteen bytes end at 172, before kCached8 at 176.
constexpr std::size_t kIdentity = 156;     // 16 bytes
constexpr std::size_t kPlanes = 173;
constexpr std::size_t kCached8 = 176;
constexpr std::size_t kCached4 = 184;
// kCached4's four bytes end at 188, well before this field.
constexpr std::size_t kChipId = 382;  // big-endian
constexpr std::size_t kUnit = 385;
constexpr std::size_t kGeometry = 396;
// Holds kNewFamilyMark or kOlderFamilyMark.
constexpr std::size_t kFamilyMark = 397;
// 508 + 4 = 512, the last bytes of the HID page.
constexpr std::size_t kUnitSize = 508;  // older family, big-endian
constexpr std::uint8_t kNewFamilyMark = 0x0B;
constexpr std::uint8_t kOlderFamilyMark = 0x0A;
}  // namespace plain

namespace info {
// Byte offsets into the INFO page, which is kInfoWriteLength (512) bytes long.
constexpr std::size_t kMark = 0;
constexpr std::uint8_t kMarkValue = 0x12;
constexpr std::size_t kDeviceType = 172;
// The six signature bytes end at 202, before the vendor id at 204.
constexpr std::size_t kSignature = 196;
constexpr std::string_view kSignatureText = "TsVvOn";
constexpr std::size_t kInterface1VendorId = 204;
constexpr std::size_t kInterface1ProductId = 206;
// Two bytes at 502..503, then the reserved count at 504..507 and the CD size at 508..511, which
// ends exactly at the page end.
constexpr std::size_t kPhMark = 502;
constexpr std::size_t kReserved = 504;  // big-endian
constexpr std::size_t kCdSize = 508;    // big-endian
}  // namespace info

namespace rd {
// Byte offsets into the RD page.
constexpr std::size_t kMark = 0;
constexpr std::uint8_t kMarkValue = 0xA5;
constexpr std::size_t kFactor = 1;
constexpr std::size_t kUnits = 2;      // little-endian 16
constexpr std::size_t kAlignment = 4;  // little-endian 16
constexpr std::size_t kPlaneForm = 13;
constexpr std::uint8_t kPlaneFormValue = 0xAD;
constexpr std::size_t kGeometryForm = 18;
constexpr std::uint8_t kGeometryFormValue = 2;
constexpr std::size_t kBlocks = 21;  // little-endian 16
constexpr std::size_t kPlane0 = 25;  // little-endian 16
constexpr std::size_t kPlane1 = 29;  // little-endian 16
constexpr std::size_t kDies = 35;
// Below 512, so the field is inside what the HID page delivers.
constexpr std::size_t kWriteChunk = 75;
}  // namespace rd

namespace vendor_page {
constexpr std::uint16_t kPage8 = 8;
constexpr std::uint16_t kPage12 = 12;
constexpr std::size_t kValue = 6;  // 16-bit LE in page 8, 32-bit LE in page 12
}  // namespace vendor_page

namespace capacity_page {
// Five big-endian 32-bit fields at 0, 4, 8, 12 and 16 fill 20 of the 32 page bytes.
constexpr std::size_t kFlashSectors = 0;  // big-endian 32, as every field here
constexpr std::size_t kCdSectors = 4;
constexpr std::size_t kDiskSectors = 8;
constexpr std::size_t kAlignment = 12;
constexpr std::size_t kReserved = 16;
}  // namespace capacity_page

namespace partition_entry {
// Entry i starts at 1 + 8 * i, so the sector count of entry 2 sits at 1 + 16 + 4 = 21.
constexpr std::size_t kFirst = 1;
constexpr std::size_t kSize = 8;
constexpr std::size_t kKind = 0;
constexpr std::size_t kUnit = 1;
constexpr std::size_t kFlags = 2;    // little-endian 16
constexpr std::size_t kSectors = 4;  // little-endian 32
// A bit within the little-endian flags field.
constexpr std::uint16_t kWriteProtectedFlag = 0x0008;
}  // namespace partition_entry

namespace interface_answer {
// The query answer uses bytes 0, 2 and 4, while a set answer puts its result at byte 0 and its
// error at byte 1; the two forms share byte 0.
constexpr std::size_t kValid = 0;
constexpr std::uint8_t kValidValue = 0xFF;
constexpr std::size_t kLetter = 2;
constexpr std::size_t kFlags = 4;
constexpr std::uint8_t kDefaultIsCcid = 0x08;
constexpr std::size_t kSetResult = 0;
constexpr std::size_t kSetError = 1;
constexpr std::uint8_t kErrorNotSupported = 0x02;
constexpr std::uint8_t kErrorBadValue = 0x01;
}  // namespace interface_answer

namespace write_status {
constexpr std::size_t kStatus = 0;   // little-endian 16
constexpr std::size_t kCommand = 2;  // little-endian 16
// The value of opFF::kVendorWrite, widened to 16 bits and echoed at kCommand.
constexpr std::uint16_t kVendorWriteCommand = 0x0042;
// Values stored little-endian at kStatus.
constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kNoLogin = 1;
constexpr std::uint16_t kDeviceError = 2;
constexpr std::uint16_t kBadParameter = 3;
constexpr std::uint16_t kOutOfRange = 4;
}  // namespace write_status

// Every field the host reads lies inside the part of a page that both transports deliver.
static_assert(plain::kSerial + 2 + 2 * 12 <= plain::kFirmware, "serial field overlaps the firmware version");
static_assert(plain::kManufacturer + plain::kStringField <= plain::kSecondString);
static_assert(plain::kSecondString + plain::kStringField <= plain::kSerial);
static_assert(plain::kIdentity + 16 <= plain::kCached8 && plain::kCached4 + 4 <= plain::kChipId);
static_assert(plain::kUnitSize + 4 <= kHidPageLength && info::kCdSize + 4 <= kInfoWriteLength);
static_assert(info::kSignature + info::kSignatureText.size() <= info::kInterface1VendorId);
// The mark, the reserved count and the CD size touch with no gap between them.
static_assert(info::kPhMark + 2 == info::kReserved && info::kReserved + 4 == info::kCdSize);
static_assert(rd::kWriteChunk < kHidPageLength);
static_assert(partition_entry::kFirst + kPartitionEntries * partition_entry::kSize <= kPartitionTableLength);
static_assert(capacity_page::kReserved + 4 <= kCapacityPageLength);

// --- sense data ---------------------------------------------------------------------------------

struct Sense {
    // The three sense bytes; the defaulted == compares all three.
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    friend bool operator==(const Sense&, const Sense&) = default;
};

namespace sense {
// Key 0x05 is the SCSI illegal-request key shared by every refusal here; 0x07 and 0x03 are
// data-protect and medium-error.
constexpr Sense kNone{0x00, 0x00, 0x00};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kLunNotSupported{0x05, 0x25, 0x00};
constexpr Sense kParameterLength{0x05, 0x1A, 0x00};
constexpr Sense kInvalidParameter{0x05, 0x26, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
constexpr Sense kWriteError{0x03, 0x0C, 0x00};
constexpr Sense kReadError{0x03, 0x11, 0x00};
// Fixed-format sense data: response code 0x70 in byte 0, key at 2, additional length at 7, ASC at
// 12 and ASCQ at 13, within kSenseLength (18) bytes.
constexpr std::uint8_t kFixedFormat = 0x70;
constexpr std::size_t kKey = 2;
constexpr std::size_t kAdditionalLength = 7;
constexpr std::size_t kAsc = 12;
constexpr std::size_t kAscq = 13;
}  // namespace sense

// --- HID report framing -------------------------------------------------------------------------

namespace hid {
// The 63 bytes include the report id at byte 0, which leaves the 62-byte chunk.
constexpr std::size_t kOutputReportLength = 63;
constexpr std::size_t kOutputChunk = 62;
// Command report: command bytes at 1..2, length at 3..6, count at 7..10, signature at 11..14,
// direction at 15, and the rest of the block from 17.
constexpr std::size_t kCommandBytes = 1;  // two command bytes
constexpr std::size_t kLength = 3;        // little-endian 32
constexpr std::size_t kCount = 7;         // little-endian 32
constexpr std::size_t kSignature = 11;
constexpr std::string_view kSignatureText = "TORM";
constexpr std::size_t kDirection = 15;
constexpr std::uint8_t kDirectionIn = 1;
// Ten block bytes from 17 end at 26, inside the 63-byte report.
constexpr std::size_t kRest = 17;
constexpr std::size_t kStatusFlag = 7;  // of the status report, report id counted
// First command bytes carried whole in bytes 1..2; for 0xFF and 0xF6 the first byte is dropped.
constexpr std::array<std::uint8_t, 5> kDirectOpcodes{op::kVendor06, op::kStateQuery, op::kVendor0E,
                                                     op::kModeSense10, op::kReadCapacity};
// A linear scan of the five entries.
inline bool isDirectOpcode(std::uint8_t b) {
    for (auto d : kDirectOpcodes) {
        if (d == b) {
            return true;
        }
    }
    return false;
}
}  // namespace hid

// --- command builders ---------------------------------------------------------------------------

namespace cmd {
inline Cdb testUnitReady() {
    return Cdb{};
}
inline Cdb requestSense() {
    // Allocation length in byte 4: 18.
    return Cdb{op::kRequestSense, 0, 0, 0, static_cast<std::uint8_t>(kSenseLength)};
}
inline Cdb inquiry() {
    return Cdb{op::kInquiry, 0, 0, 0, static_cast<std::uint8_t>(kInquiryLength)};
}
inline Cdb readCapacity() {
    return Cdb{op::kReadCapacity};
}
inline Cdb stateQuery() {
    return Cdb{op::kStateQuery, 0, 0, 0, static_cast<std::uint8_t>(kStateLength)};
}
inline Cdb writeProtectQuery() {
    return Cdb{op::kModeSense10};
}

// HidLink::encodeCommand returns nothing for 0x28 and 0x2A, so neither block can travel in a
// command report. read10(0x100, 4) gives 28 00 00 00 01 00 00 00 04 00 00 00.
inline Cdb read10(std::uint32_t lba, std::uint16_t count) {
    Cdb c{op::kRead10};
    putBe32(c, 2, lba);
    putBe16(c, 7, count);
    return c;
}
// The block write of the utility carries the two marker bytes; plain WRITE(10) leaves them 0.
inline Cdb write10(std::uint32_t lba, std::uint16_t count, bool marked = true) {
    Cdb c{op::kWrite10};
    putBe32(c, 2, lba);
    putBe16(c, 7, count);
    if (marked) {
        c[6] = kBlockWriteMark6;
        c[9] = kBlockWriteMark9;
    }
    return c;
}

inline Cdb infoRead(const Selector& s) {
    // Opcode, form byte, then the selector in bytes 2..5.
    return Cdb{op::kVendor06, op06::kInfoRead, s[0], s[1], s[2], s[3]};
}
inline Cdb infoReadLegacy(const Selector& s) {
    // The selector moves to bytes 3..6, after FF 04 01.
    return Cdb{op::kVendorFF, opFF::kInfoReadLegacy, opFF::kOne, s[0], s[1], s[2], s[3]};
}
inline Cdb infoReadHid(const Selector& s) {
    // encodeCommand drops F6 and sends 06 05 as the command bytes. decodeCommand then sees 06 as
    // direct and rebuilds 06 05 s0 s1 s2 s3, which is the same block as infoRead(s).
    return Cdb{op::kVendorF6, op::kVendor06, op06::kInfoRead, s[0], s[1], s[2], s[3]};
}
inline Cdb infoWrite() {
    return Cdb{op::kVendor06, op06::kInfoWrite, op06::kInfoWriteTag};
}
inline Cdb capacityOlder() {
    return Cdb{op::kVendor06, op06::kCapacityOlder};
}
inline Cdb activation() {
    return Cdb{op::kVendor06, op06::kActivation, 0, 0, op06::kActivationKey0, op06::kActivationKey1};
}
inline Cdb mediaChanged() {
    return Cdb{op::kVendor06, op06::kMediaChanged};
}
inline Cdb channelNotice(std::uint8_t channel) {
    // channelNotice(op06::kChannelHid) gives 06 36 4D 48 43.
    return Cdb{op::kVendor06, op06::kInterface, op06::kChannelNotice, channel, op06::kChannelTail};
}
inline Cdb interfaceQuery() {
    return Cdb{op::kVendor06, op06::kInterface, op06::kInterfaceQuery};
}
inline Cdb setPermanent(std::uint8_t letter) {
    return Cdb{op::kVendor06, op06::kInterface, op06::kSetPermanent, letter};
}

// The page goes little-endian at 3..4 and the length at 5..8. vendorPage(12, 512) gives FF 00 00
// 0C 00 00 02 00 00 02 A2.
inline Cdb vendorPage(std::uint16_t page, std::uint32_t length) {
    Cdb c{op::kVendorFF, opFF::kPage, opFF::kPageRead};
    putLe16(c, 3, page);
    putLe32(c, 5, length);
    c[9] = opFF::kVendorPageForm;
    c[10] = opFF::kPageTail;
    return c;
}
inline Cdb capacityPage() {
    // Read as in vendorPage, bytes 3..8 give page 8 and length 32, which is kCapacityPageLength.
    // Only byte 9 differs, holding kCapacityPageForm instead of kVendorPageForm.
    return Cdb{op::kVendorFF,           opFF::kPage,    opFF::kPageRead, 0x08, 0x00, 0x20, 0, 0, 0,
               opFF::kCapacityPageForm, opFF::kPageTail};
}
inline Cdb unitRefresh(std::uint8_t unit) {
    // FF 00 01, then the unit, then the tag byte.
    return Cdb{op::kVendorFF, opFF::kPage, opFF::kUnitRefresh, unit, opFF::kUnitRefreshTag};
}
inline Cdb partitionTable() {
    Cdb c{op::kVendorFF, opFF::kPartitionTable, 0};
    // 512 goes into bytes 3..6 as 00 02 00 00.
    putLe32(c, 3, static_cast<std::uint32_t>(kPartitionTableLength));
    return c;
}
inline Cdb attributes(std::uint8_t partition) {
    return Cdb{op::kVendorFF, opFF::kAttributes, 0, partition};
}
inline Cdb vendorWrite(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    // Unit at 3, then start at 4..7 and count at 8..11, both big-endian; the block is filled to
    // its last byte.
    Cdb c{op::kVendorFF, opFF::kVendorWrite, 0, unit};
    putBe32(c, 4, start);
    putBe32(c, 8, count);
    return c;
}
inline Cdb writeStatus() {
    return Cdb{op::kVendorFF, opFF::kWriteStatus, opFF::kOne};
}
inline Cdb rangeClear(std::uint8_t unit, std::uint32_t start, std::uint32_t count) {
    // Same positions as vendorWrite but little-endian, and with kOne in byte 2.
    Cdb c{op::kVendorFF, opFF::kRangeClear, opFF::kOne, unit};
    putLe32(c, 4, start);
    putLe32(c, 8, count);
    return c;
}
}  // namespace cmd

}  // namespace vivev::sim::proto
