// A virtual Vivev token as the host sees it over USB: identity and descriptors, the mass-storage
// logical units driven by SCSI command blocks, the vendor HID report exchange, plug state and faults.
// Everything crossing this face is a byte vector or a small plain struct, so the same token can be
// served from a daemon over a socket without change.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vivev::sim {

enum class Family : std::uint8_t { New, Older };

// The smart-card interface the token presents; the numbers are the interface codes of the device.
enum class UsbInterface : std::uint8_t { Hid = 0, Ccid = 1 };

// Values are the partition kinds of the controller's partition table.
enum class UnitKind : std::uint8_t { Disk = 2, CdRom = 3 };

// How the token answers a standard INQUIRY: "PMAP1234" at 36..43; "FFAP1234" until the activation
// command has been sent (then "PMAP1234"); or only "PMAP" at 32..35.
enum class InquiryForm : std::uint8_t { Pmap1234, Ffap1234, PmapShort };

// Which capacity fields of the "RD" page carry the flash size (older family).
enum class RdCapacityForm : std::uint8_t { Product, Geometry, Planes };

// Answers the token generates; a patch overwrites bytes of one of them (odd devices for tests).
enum class AnswerKind : std::uint8_t {
    Plain,
    Info,
    Rd,
    PartitionTable,
    Attributes,
    VendorPage8,
    VendorPage12,
    CapacityPage,
    CapacityOlder,
    InterfaceQuery,
    PermanentSet,
    Inquiry,
    State,
    ModeSense,
};

struct AnswerPatch {
    AnswerKind answer = AnswerKind::Plain;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> bytes;  // written over the answer; bytes past its end are dropped
};

struct Protection {
    bool set = false;
    bool active = false;
    std::uint32_t protectedSectors = 0;
};

// Everything that distinguishes one token from another. Defaults: a new-family token of device
// type 21 (disk unit 0, CD-ROM unit 1) with 8 GiB of flash and a 128 MiB CD-ROM unit.
struct TokenModel {
    Family family = Family::New;
    std::uint8_t deviceType = 21;
    std::uint16_t chipId = 0x2250;
    std::uint16_t productCode = 0xFF01;

    // Sizes in 512-byte sectors.
    std::uint64_t flashSectors = 16777216;  // 8 GiB
    std::uint32_t cdSectors = 262144;       // 128 MiB; initial CD-ROM size of the "INFO" page
    std::uint32_t mainDiskSectors = 0;      // layouts with two disks; 0 = half of what is left
    std::uint32_t reservedSectors = 0;      // flash not in any partition
    std::uint16_t alignmentUnit = 2048;     // granule of the CD-ROM size
    std::uint8_t writeChunk = 64;           // vendor sector write chunk
    RdCapacityForm rdForm = RdCapacityForm::Product;
    std::uint8_t flashGeometry = 0x04;  // plain block byte 396
    std::uint8_t planes = 1;            // plain block byte 173

    // Identity. The serial is 1..24 ASCII characters; texts are ASCII and cut to their fields.
    std::string serial = "TV0000000001";
    std::string manufacturer = "Tessora";
    std::string product = "Vivev";
    std::string identity = "Vivev Flash     ";  // 16 bytes
    std::string string5 = "Vivev Interface";
    std::string string6 = "Vivev Config";
    std::array<std::uint8_t, 3> firmware{1, 2, 10};
    std::string cachedText8 = "20120528";
    std::string cachedText4 = "0001";
    std::uint16_t vendorId0 = 0x2F1A;  // interface 0 (HID)
    std::uint16_t productId0 = 0x0101;
    std::uint16_t vendorId1 = 0x2F1A;  // interface 1 (CCID)
    std::uint16_t productId1 = 0x0102;
    UsbInterface defaultInterface = UsbInterface::Hid;
    bool olderKindU3 = false;  // string 4 starts with "U3" instead of "SH"/"SC"
    bool permanentSetSupported = true;
    InquiryForm inquiryForm = InquiryForm::Pmap1234;

    // Protection and vendor values.
    Protection otherDiskProtection;
    Protection deviceProtection;
    std::uint32_t page8Value = 0x0100;
    std::uint32_t page12Value = 0;
    bool cdWriteProtected = false;    // flag bit 3 of the CD-ROM partition entry
    bool diskWriteProtected = false;  // the disk units report write protection and refuse writes
    std::uint8_t controllerState = 0xA0;
    std::uint8_t stateDetail = 0;

    std::uint16_t inputReportLength = 65;  // HID input report length, report id included, 9..4096

    std::vector<AnswerPatch> patches;

    // Backing store of the flash; empty = a temporary file removed with the token. An existing
    // file written by an earlier token is reopened with its contents and stored "INFO" page.
    std::string backingFile;
};

struct LogicalUnit {
    std::uint8_t number = 0;
    UnitKind kind = UnitKind::Disk;
    std::uint64_t sectors = 0;          // 512-byte sectors
    std::uint32_t blockSize = 512;      // 2048 for the CD-ROM unit
    std::uint32_t mediaGeneration = 0;  // bumped by unit refresh / media-change notices
};

// Outcome of a host request at the USB level.
enum class IoStatus : std::uint8_t {
    Ok,
    NoDevice,        // the token is unplugged (or vanished during the request)
    NoInterface,     // the addressed interface or unit does not exist right now
    BadRequest,      // malformed request (wrong report size, unknown descriptor index...)
    NothingPending,  // a HID read with no input report queued
};

struct ByteResult {
    IoStatus status = IoStatus::Ok;
    std::vector<std::uint8_t> bytes;
};

namespace scsi_status {
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kBusy = 0x08;
}  // namespace scsi_status

struct ScsiResult {
    IoStatus io = IoStatus::Ok;  // anything but Ok: no SCSI status was returned at all
    std::uint8_t status = scsi_status::kGood;
    std::vector<std::uint8_t> sense;  // 18 bytes of fixed-format sense data
    std::vector<std::uint8_t> data;   // data-in phase, at most the requested length
};

enum class FaultAction : std::uint8_t {
    CheckCondition,     // answer CHECK CONDITION with the given sense
    Busy,               // answer status BUSY
    Vanish,             // the token disappears before the command runs
    VanishMidTransfer,  // a write stores half its data, then the token disappears
    Delay,              // answer after delayMs through the token's sleeper
};

struct Fault {
    std::vector<std::uint8_t> cdbPrefix;  // matches commands starting with these bytes; empty = any
    std::uint32_t skip = 0;               // matching commands let through first (n-th: skip n-1)
    std::uint32_t times = 1;              // how often it fires; 0 = for ever
    FaultAction action = FaultAction::CheckCondition;
    std::uint8_t senseKey = 0x04;  // hardware error
    std::uint8_t asc = 0x44;       // internal target failure
    std::uint8_t ascq = 0x00;
    std::uint32_t delayMs = 0;
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

class VirtualToken {
public:
    static constexpr std::size_t kOutputReportLength = 63;  // report id + 62 bytes

    explicit VirtualToken(TokenModel model = {});
    ~VirtualToken();
    VirtualToken(const VirtualToken&) = delete;
    VirtualToken& operator=(const VirtualToken&) = delete;

    const TokenModel& model() const;

    // USB identity, as answered by the token's control endpoint.
    ByteResult deviceDescriptor() const;
    ByteResult configurationDescriptor() const;
    // Reading 5,5,6,6,5,5 in a row makes the token switch to the other interface and re-enumerate.
    ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language = 0);
    std::uint16_t vendorId() const;   // of the current interface
    std::uint16_t productId() const;  // of the current interface
    UsbInterface currentInterface() const;
    UsbInterface defaultInterface() const;
    std::string serial() const;

    // Plug state. Each enumeration (attach, re-attach, interface switch) bumps the generation.
    bool attached() const;
    std::uint32_t generation() const;
    void unplug();
    // Attaches again (power cycle): re-reads the stored "INFO" page, rebuilds the units and comes up
    // on the default interface.
    void replug();

    // Mass storage.
    std::vector<LogicalUnit> units() const;
    // One command to one logical unit: dataOut for a host-to-device phase, dataInLength for a
    // device-to-host phase (both empty/0 for none).
    ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                    std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength);

    // Vendor HID interface (present while the current interface is HID). Output reports are
    // kOutputReportLength bytes; input reports are model().inputReportLength bytes.
    IoStatus hidWrite(std::span<const std::uint8_t> report);
    ByteResult hidRead();
    std::uint16_t inputReportLength() const;

    // Runtime changes of the device.
    void setDiskWriteProtected(bool on);
    void setControllerState(std::uint8_t state, std::uint8_t detail = 0);

    // Faults and timing.
    void injectFault(Fault fault);
    void clearFaults();
    void setSleeper(Sleeper sleeper);  // default: a real sleep

    std::uint64_t commandCount() const;  // commands executed since construction
    std::string backingPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Everything a host derives its view of a token from, read in one go: the record the in-process
// link hands over and the daemon sends on its socket.
struct TokenDescription {
    bool attached = false;
    std::uint32_t generation = 0;  // changes at every enumeration
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configurationDescriptor;
    std::string serial;
    std::string vendorText;   // storage vendor name, as in the USBSTOR ids
    std::string productText;  // storage product name
    UsbInterface currentInterface = UsbInterface::Hid;
    std::vector<LogicalUnit> units;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
};

// Describes `token`; one that vanishes while being described is reported as not attached.
TokenDescription describe(VirtualToken& token);

}  // namespace vivev::sim
