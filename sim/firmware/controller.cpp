/*
 * Builds the controller's stored and generated state. The constructor checks the model, opens the
 * flash store, and either loads the saved INFO page or writes a fresh one from the model. It then
 * calls attach, which derives the logical units from that page and resets the session state. The
 * page generators lay model fields out at fixed protocol offsets and finish by overlaying the
 * model's patches for their answer kind, so a patch always overrides generated bytes. Because
 * attach rereads the stored page, the unit layout follows a newly written page only after the next
 * attach.
 */
#include "sim/firmware/controller.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/firmware/usb_identity.h"

namespace vivev::sim {
namespace {

using namespace proto;

// Caps putByteString: at most 24 characters, so the length byte is at most 2 + 2 × 24 = 50.
constexpr std::size_t kTextField = 24;    // characters of a string field in the plain block
// Twelve UTF-16 units hold 24 bytes, which is why kMaxSerial is twice this: each unit carries one
// character in its low byte and one in its high byte.
constexpr std::size_t kSerialUnits = 12;  // UTF-16 units of the serial field in the plain block
constexpr std::size_t kMaxSerial = 24;
// The upper bound keeps the flash size within the 32-bit fields that pageRead writes with putBe32.
constexpr std::uint64_t kMinFlashSectors = 2048;
constexpr std::uint64_t kMaxFlashSectors = 0xFFFFFFFFu;
constexpr std::uint16_t kMinInputReport = 9;  // must reach the status byte
constexpr std::uint16_t kMaxInputReport = 4096;
constexpr std::uint8_t kStringType = 3;

// An empty string passes, so only the serial check below rejects empty text.
bool printableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Checks run in order and the first failure throws, before any flash file is opened.
void validate(const TokenModel& m) {
    if (m.serial.empty() || m.serial.size() > kMaxSerial || !printableAscii(m.serial)) {
        throw std::invalid_argument("token serial must be 1 to 24 printable ASCII characters");
    }
    if (m.flashSectors < kMinFlashSectors || m.flashSectors > kMaxFlashSectors) {
        throw std::invalid_argument("token flash size out of range");
    }
    // Strictly less: a reserved area equal to the whole flash is refused.
    if (m.reservedSectors >= m.flashSectors) {
        throw std::invalid_argument("token reserved area larger than the flash");
    }
    if (m.inputReportLength < kMinInputReport || m.inputReportLength > kMaxInputReport) {
        throw std::invalid_argument("HID input report length out of range");
    }
    // These strings may be empty or longer than their fields; putText and putByteString truncate
    // them when laid out.
    for (const auto* text :
         {&m.manufacturer, &m.product, &m.identity, &m.string5, &m.string6, &m.cachedText8, &m.cachedText4}) {
        if (!printableAscii(*text)) {
            throw std::invalid_argument("token strings must be printable ASCII");
        }
    }
}

// Writes exactly width bytes, truncating longer text and padding shorter text; the caller must
// make sure at + width lies inside p.
void putText(std::vector<std::uint8_t>& p, std::size_t at, const std::string& text, std::size_t width,
             char pad) {
    for (std::size_t i = 0; i < width; ++i) {
        p[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
    }
}

// Length byte as for a UTF-16 descriptor, but the characters stored one byte each.
void putByteString(std::vector<std::uint8_t>& p, std::size_t at, const std::string& text) {
    // Example: "Abc" gives n = 3, length byte 8 and type 3, followed by the three bytes; the pad
    // is never used because width equals n.
    const std::size_t n = std::min(text.size(), kTextField);
    p[at] = static_cast<std::uint8_t>(2 + 2 * n);
    p[at + 1] = kStringType;
    putText(p, at + 2, text, n, ' ');
}

// Up to 12 characters as UTF-16; a longer serial keeps characters 12..23 in the high bytes.
void putSerial(std::vector<std::uint8_t>& p, const std::string& serial) {
    // Example: a 14-character serial gives length byte 30; units 0..11 take characters 0..11 in
    // their low bytes, units 0 and 1 take characters 12 and 13 in their high bytes, and the
    // remaining high bytes stay 0.
    const std::size_t n = std::min(serial.size(), kMaxSerial);
    p[plain::kSerial] = static_cast<std::uint8_t>(2 + 2 * n);
    p[plain::kSerial + 1] = kStringType;
    for (std::size_t k = 0; k < kSerialUnits; ++k) {
        p[plain::kSerial + 2 + 2 * k] = static_cast<std::uint8_t>(k < n ? serial[k] : 0);
        p[plain::kSerial + 3 + 2 * k] =
            static_cast<std::uint8_t>(k + kSerialUnits < n ? serial[k + kSerialUnits] : 0);
    }
}

}  // namespace

// The model is validated before the flash store is created, so a rejected model never opens its
// backing file.
Controller::Controller(TokenModel model) : model_(std::move(model)) {
    validate(model_);
    flash_ = std::make_unique<FlashStore>(model_.backingFile, model_.flashSectors);
    // A page already in flash wins over the model's IDs, device type and sizes; the model fills a
    // page only when none is stored.
    if (auto stored = flash_->storedInfo()) {
        info_ = *stored;
    } else {
        info_.fill(0);
        info_[info::kMark] = info::kMarkValue;
        info_[info::kDeviceType] = model_.deviceType;
        std::copy(info::kSignatureText.begin(), info::kSignatureText.end(), info_.begin() + info::kSignature);
        putLe16(info_, info::kInterface1VendorId, model_.vendorId1);
        putLe16(info_, info::kInterface1ProductId, model_.productId1);
        if (model_.family == Family::Older) {
            info_[info::kPhMark] = 'P';
            info_[info::kPhMark + 1] = 'H';
            // Only the older family stores the PH mark and the reserved sector count in the page.
            putBe32(info_, info::kReserved, model_.reservedSectors);
        }
        putBe32(info_, info::kCdSize, model_.cdSectors);
        // Stored at once, so a later construction on the same backing file loads this page instead
        // of rebuilding it.
        flash_->storeInfo(info_);
    }
    // A stored code above 1 is ignored and the model's own default interface stays.
    if (auto code = flash_->storedDefaultInterface(); code && *code <= 1) {
        model_.defaultInterface = static_cast<UsbInterface>(*code);
    }
    attach();
}

// Without a stored page, the in-memory page is kept. Not reset here: the last channel, the write
// status, the injected faults and the command count.
void Controller::attach() {
    if (auto stored = flash_->storedInfo()) {
        info_ = *stored;
    }
    // Units come from the device type and CD size in the page, not in the model, so a written INFO
    // page changes the layout here.
    units_ = planUnits(model_, info_[info::kDeviceType], getBe32(info_, info::kCdSize));
    default_ = model_.defaultInterface;
    current_ = default_;
    lastSense_ = sense::kNone;
    activated_ = false;
}

// Copies only the host-visible part of each plan, in unit order.
std::vector<LogicalUnit> Controller::units() const {
    std::vector<LogicalUnit> out;
    for (const auto& u : units_) {
        out.push_back(u.unit);
    }
    return out;
}

void Controller::toggleInterface() {
    // Switches only the current interface; the default and the flash are untouched.
    current_ = current_ == UsbInterface::Hid ? UsbInterface::Ccid : UsbInterface::Hid;
}

std::uint16_t Controller::vendorId(UsbInterface i) const {
    // The HID IDs are fixed by the model, while interface 1's come from the live page, so an INFO
    // write changes them at once.
    return i == UsbInterface::Hid ? model_.vendorId0 : getLe16(info_, info::kInterface1VendorId);
}

std::uint16_t Controller::productId(UsbInterface i) const {
    return i == UsbInterface::Hid ? model_.productId0 : getLe16(info_, info::kInterface1ProductId);
}

// Patches apply in model order, so a later patch overwrites an earlier one. Bytes that would land
// past the end of the answer are dropped.
void Controller::applyPatches(AnswerKind kind, std::vector<std::uint8_t>& answer) const {
    for (const auto& patch : model_.patches) {
        if (patch.answer != kind) {
            continue;
        }
        for (std::size_t i = 0; i < patch.bytes.size() && patch.offset + i < answer.size(); ++i) {
            answer[patch.offset + i] = patch.bytes[i];
        }
    }
}

std::vector<std::uint8_t> Controller::plainBlock(std::uint8_t answeringUnit) const {
    std::vector<std::uint8_t> p(kPageLength, 0);
    const auto descriptor = usb::deviceDescriptor(model_.vendorId0, model_.productId0);
    std::copy(descriptor.begin(), descriptor.end(), p.begin() + plain::kDescriptor);
    putByteString(p, plain::kManufacturer, model_.manufacturer);
    putByteString(p, plain::kSecondString, model_.product);
    putSerial(p, model_.serial);
    std::copy(model_.firmware.begin(), model_.firmware.end(), p.begin() + plain::kFirmware);
    putBe16(p, plain::kProductCode, model_.productCode);
    putText(p, plain::kIdentity, model_.identity, 16, ' ');
    p[plain::kPlanes] = model_.planes;
    putText(p, plain::kCached8, model_.cachedText8, 8, ' ');
    putText(p, plain::kCached4, model_.cachedText4, 4, ' ');
    putBe16(p, plain::kChipId, model_.chipId);
    p[plain::kUnit] = answeringUnit;
    p[plain::kGeometry] = model_.flashGeometry;
    p[plain::kFamilyMark] = model_.family == Family::New ? plain::kNewFamilyMark : plain::kOlderFamilyMark;
    // The family mark is written for both families; only the older one also gets the size field
    // below.
    if (model_.family == Family::Older) {
        // The older family names one partition size here: the CD-ROM's, else the main disk's.
        std::uint64_t size = 0;
        if (auto layout = lookupLayout(model_.family, info_[info::kDeviceType])) {
            // With no known layout, or an index outside the units, the size stays 0. It is
            // truncated to 32 bits.
            const int index = layout->cdRom >= 0 ? layout->cdRom : layout->mainDisk;
            if (index >= 0 && static_cast<std::size_t>(index) < units_.size()) {
                size = units_[static_cast<std::size_t>(index)].unit.sectors;
            }
        }
        putBe32(p, plain::kUnitSize, static_cast<std::uint32_t>(size));
    }
    applyPatches(AnswerKind::Plain, p);
    return p;
}

std::vector<std::uint8_t> Controller::infoPage() const {
    std::vector<std::uint8_t> p(kPageLength, 0);
    // Bytes past the stored page stay zero.
    std::copy(info_.begin(), info_.end(), p.begin());
    applyPatches(AnswerKind::Info, p);
    return p;
}

std::vector<std::uint8_t> Controller::rdPage() const {
    std::vector<std::uint8_t> p(kPageLength, 0);
    p[rd::kMark] = rd::kMarkValue;
    putLe16(p, rd::kAlignment, model_.alignmentUnit);
    p[rd::kWriteChunk] = model_.writeChunk;

    // Flash size = granules × alignment unit; the granule count is spread over the fields of the form.
    const std::uint64_t granules = model_.alignmentUnit != 0 ? model_.flashSectors / model_.alignmentUnit : 0;
    // Finds the smallest factor 1..255 that divides the granules evenly with a quotient within
    // limit. Example: 200000 granules fails at 1, 2 and 3, then gives (4, 50000). With 0 granules
    // it gives (1, 0). If no factor fits, it gives (0, 0).
    auto split = [granules](std::uint64_t limit) -> std::pair<std::uint8_t, std::uint16_t> {
        for (std::uint64_t f = 1; f <= 255; ++f) {
            if (granules % f == 0 && granules / f <= limit) {
                return {static_cast<std::uint8_t>(f), static_cast<std::uint16_t>(granules / f)};
            }
        }
        return {0, 0};
    };
    // The factor and count are used only by the Product and Geometry forms; the Planes form below
    // spreads the raw granule count instead.
    const auto [factor, count] = split(0xFFFF);
    switch (model_.rdForm) {
        case RdCapacityForm::Product:
            p[rd::kFactor] = factor;
            putLe16(p, rd::kUnits, count);
            break;
        case RdCapacityForm::Geometry:
            p[rd::kGeometryForm] = rd::kGeometryFormValue;
            p[rd::kDies] = factor;
            putLe16(p, rd::kBlocks, count);
            break;
        case RdCapacityForm::Planes:
            p[rd::kGeometryForm] = rd::kGeometryFormValue;
            p[rd::kPlaneForm] = rd::kPlaneFormValue;
            if (model_.planes > 1) {
                // Example: 1001 granules over two planes give 500 and 501; each value is clamped
                // to 0xFFFF.
                const std::uint64_t first = granules / 2;
                putLe16(p, rd::kPlane0, static_cast<std::uint16_t>(std::min<std::uint64_t>(first, 0xFFFF)));
                putLe16(p, rd::kPlane1,
                        static_cast<std::uint16_t>(std::min<std::uint64_t>(granules - first, 0xFFFF)));
            } else {
                putLe16(p, rd::kPlane0,
                        static_cast<std::uint16_t>(std::min<std::uint64_t>(granules, 0xFFFF)));
            }
            break;
    }
    applyPatches(AnswerKind::Rd, p);
    return p;
}

std::vector<std::uint8_t> Controller::senseBytes(const Sense& s) {
    std::vector<std::uint8_t> b(kSenseLength, 0);
    b[0] = sense::kFixedFormat;
    b[sense::kKey] = s.key;
    // The additional length counts the bytes after the 8-byte header of the fixed format.
    b[sense::kAdditionalLength] = static_cast<std::uint8_t>(kSenseLength - 8);
    b[sense::kAsc] = s.asc;
    b[sense::kAscq] = s.ascq;
    return b;
}

}  // namespace vivev::sim
