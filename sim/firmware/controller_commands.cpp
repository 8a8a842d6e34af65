// The command executor: a dispatch table from command-block prefixes to handlers.
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim/firmware/controller.h"

namespace vivev::sim {
namespace {

using namespace proto;

// Caps the data size of read10 and vendorWrite; larger requests get an invalid-field or
// parameter-length sense instead of a huge allocation.
constexpr std::uint64_t kMaxTransfer = 16u * 1024 * 1024;  // largest data phase the controller takes
// The flash is addressed in 512-byte sectors; unit block sizes are converted through this
// constant.
constexpr std::uint32_t kSector = 512;

// The status defaults to good, and the sense is left as default-constructed.
Controller::Outcome good(std::vector<std::uint8_t> data = {}) {
    Controller::Outcome o;
    o.data = std::move(data);
    return o;
}

// No data is attached; execute also clears data for every non-good outcome.
Controller::Outcome check(const Sense& s) {
    Controller::Outcome o;
    o.status = scsi_status::kCheckCondition;
    o.sense = s;
    return o;
}

std::uint64_t blocksOf(const UnitPlan& u) {
    // Example: a unit of 2048 sectors with 2048-byte blocks has 2048 × 512 / 2048 = 512 blocks.
    return u.unit.sectors * kSector / u.unit.blockSize;
}

std::uint64_t byteOffset(const UnitPlan& u, std::uint64_t sector) {
    // Example: a unit starting at flash sector 100, sector 4, gives 104 × 512 = 53248 bytes.
    return (u.flashOffsetSectors + sector) * kSector;
}

void putAscii(std::vector<std::uint8_t>& d, std::size_t at, std::string_view text) {
    // The caller must make sure the text fits inside d.
    std::copy(text.begin(), text.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

const std::vector<Controller::Route>& Controller::routes() {
    // Each route matches the first prefixLength bytes of the command block. Its phase says which
    // data direction the command may carry, and execute checks that before calling the handler.
    // infoRead is reached through three different prefixes.
    static const std::vector<Route> table{
        {{op::kTestUnitReady}, 1, Phase::None, &Controller::testUnitReady},
        {{op::kRequestSense}, 1, Phase::In, &Controller::requestSense},
        {{op::kInquiry}, 1, Phase::In, &Controller::inquiry},
        {{op::kReadCapacity}, 1, Phase::In, &Controller::readCapacity},
        {{op::kRead10}, 1, Phase::In, &Controller::read10},
        {{op::kWrite10}, 1, Phase::Out, &Controller::write10},
        {{op::kModeSense10}, 1, Phase::In, &Controller::modeSense10},
        {{op::kStateQuery}, 1, Phase::In, &Controller::stateQuery},
        {{op::kVendor06, op06::kInfoRead}, 2, Phase::In, &Controller::infoRead},
        {{op::kVendor06, op06::kInfoWrite, op06::kInfoWriteTag}, 3, Phase::Out, &Controller::infoWrite},
        {{op::kVendor06, op06::kCapacityOlder}, 2, Phase::In, &Controller::capacityOlder},
        {{op::kVendor06, op06::kActivation}, 2, Phase::None, &Controller::activation},
        {{op::kVendor06, op06::kMediaChanged}, 2, Phase::None, &Controller::mediaChanged},
        {{op::kVendor06, op06::kInterface, op06::kChannelNotice}, 3, Phase::None, &Controller::channelNotice},
        {{op::kVendor06, op06::kInterface, op06::kInterfaceQuery}, 3, Phase::In, &Controller::interfaceQuery},
        {{op::kVendor06, op06::kInterface, op06::kSetPermanent}, 3, Phase::In, &Controller::setPermanent},
        {{op::kVendorF6, op::kVendor06, op06::kInfoRead}, 3, Phase::In, &Controller::infoRead},
        {{op::kVendorFF, opFF::kPage, opFF::kPageRead}, 3, Phase::In, &Controller::pageRead},
        {{op::kVendorFF, opFF::kPage, opFF::kUnitRefresh}, 3, Phase::None, &Controller::unitRefresh},
        {{op::kVendorFF, opFF::kWriteStatus, opFF::kOne}, 3, Phase::In, &Controller::writeStatus},
        {{op::kVendorFF, opFF::kInfoReadLegacy, opFF::kOne}, 3, Phase::In, &Controller::infoRead},
        {{op::kVendorFF, opFF::kRangeClear, opFF::kOne}, 3, Phase::None, &Controller::rangeClear},
        {{op::kVendorFF, opFF::kPartitionTable, 0}, 3, Phase::In, &Controller::partitionTable},
        {{op::kVendorFF, opFF::kVendorWrite, 0}, 3, Phase::Out, &Controller::vendorWrite},
        {{op::kVendorFF, opFF::kAttributes, 0}, 3, Phase::In, &Controller::attributes},
    };
    return table;
}

// The longest matching prefix wins, and among equal lengths the earlier table entry wins, because
// the comparison is strict. A vendor command whose later bytes match no route gets null, which
// becomes an invalid-opcode sense.
const Controller::Route* Controller::findRoute(const Cdb& cdb) {
    const Route* best = nullptr;
    for (const auto& r : routes()) {
        if (std::equal(r.prefix.begin(), r.prefix.begin() + r.prefixLength, cdb.begin()) &&
            (best == nullptr || r.prefixLength > best->prefixLength)) {
            best = &r;
        }
    }
    return best;
}

std::optional<Fault> Controller::takeFault(const Cdb& cdb) {
    // Faults are checked in injection order. An empty prefix matches every command, while a prefix
    // longer than the command block never matches.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const auto& prefix = it->cdbPrefix;
        if (prefix.size() > cdb.size() || !std::equal(prefix.begin(), prefix.end(), cdb.begin())) {
            continue;
        }
        // While a fault still has skips left, each matching command uses one skip and then moves
        // on to the next fault.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // The fault is copied before an erase invalidates the iterator. A times value of 1 removes
        // it, a larger value counts down, and any other value leaves it in place, so it fires on
        // every match.
        Fault fired = *it;
        if (it->times == 1) {
            faults_.erase(it);
        } else if (it->times > 1) {
            --it->times;
        }
        return fired;
    }
    return std::nullopt;
}

Controller::Outcome Controller::execute(const Request& request) {
    // Counts every request, including ones a fault or a bad unit ends early.
    ++commands_;
    Command c;
    c.cdb = request.cdb;
    c.out = request.dataOut;
    c.inLength = request.dataInLength;

    // Faults fire before the unit and the route are checked, so they also hit commands that would
    // otherwise be rejected.
    if (auto fault = takeFault(c.cdb)) {
        switch (fault->action) {
            case FaultAction::CheckCondition:
                // Recording the sense lets a following request-sense report it; the early return
                // skips the sense update at the end.
                lastSense_ = Sense{fault->senseKey, fault->asc, fault->ascq};
                return check(lastSense_);
            case FaultAction::Busy: {
                // Busy and Vanish leave the last sense as it was.
                Outcome o;
                o.status = scsi_status::kBusy;
                return o;
            }
            case FaultAction::Vanish: {
                Outcome o;
                o.vanished = true;
                return o;
            }
            case FaultAction::VanishMidTransfer:
                // With no outgoing data the device vanishes at once; otherwise the flag is
                // honoured only by storeSectors, so an Out command that never stores sectors
                // completes normally.
                if (c.out.empty()) {
                    Outcome o;
                    o.vanished = true;
                    return o;
                }
                c.vanishMidTransfer = true;
                break;
            case FaultAction::Delay:
                // An injected sleeper replaces the real sleep; either way the command then runs
                // normally.
                if (sleeper_) {
                    sleeper_(std::chrono::milliseconds(fault->delayMs));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
                }
                break;
        }
    }

    if (request.unit) {
        // Over HID no unit is given; a unit number beyond the planned units ends with a
        // LUN-not-supported sense before any routing.
        if (*request.unit >= units_.size()) {
            lastSense_ = sense::kLunNotSupported;
            return check(lastSense_);
        }
        c.unit = &units_[*request.unit];
    }

    const Route* route = findRoute(c.cdb);
    Outcome o;
    if (route == nullptr) {
        o = check(sense::kInvalidOpcode);
    } else if ((route->phase != Phase::Out && !c.out.empty()) ||
               (route->phase == Phase::Out && c.inLength > 0)) {
        o = check(sense::kInvalidField);  // the data phase does not fit the command
    } else {
        try {
            // Handlers may throw: out_of_range maps to an LBA sense, system_error maps to a read
            // or write error chosen by the route's phase, and any other exception propagates to
            // the caller.
            o = (this->*route->handler)(c);
        } catch (const std::out_of_range&) {
            o = check(sense::kLbaOutOfRange);
        } catch (const std::system_error&) {
            o = check(route->phase == Phase::Out ? sense::kWriteError : sense::kReadError);
        }
    }
    // Data is returned only for good In-phase commands and is truncated to the host's length.
    // Example: a 96-byte page asked with 36 gives 36 bytes. Shorter data is not padded.
    if (o.status != scsi_status::kGood || route == nullptr || route->phase != Phase::In) {
        o.data.clear();
    } else if (o.data.size() > c.inLength) {
        o.data.resize(c.inLength);
    }
    // The next request-sense reports this command's sense; a good outcome stores its
    // default-constructed sense.
    lastSense_ = o.sense;
    return o;
}

const UnitPlan* Controller::dataUnit() const {
    // Commands without a unit mean the first CD-ROM unit, else the first unit, else null when no
    // unit exists.
    for (const auto& u : units_) {
        if (u.unit.kind == UnitKind::CdRom) {
            return &u;
        }
    }
    return units_.empty() ? nullptr : &units_.front();
}

const UnitPlan* Controller::unitByte(const Command& c, std::uint8_t u) const {
    // kAnyUnit means the addressed unit, or dataUnit over HID; any other value indexes the planned
    // units directly, and a value out of range gives null.
    if (u == kAnyUnit) {
        return c.unit != nullptr ? c.unit : dataUnit();
    }
    return u < units_.size() ? &units_[u] : nullptr;
}

bool Controller::unitWriteProtected(const UnitPlan& u) const {
    return u.unit.kind == UnitKind::CdRom ? model_.cdWriteProtected : model_.diskWriteProtected;
}

// --- standard storage commands ------------------------------------------------------------------

Controller::Outcome Controller::testUnitReady(const Command&) {
    // Always ready, whatever unit is addressed.
    return good();
}

Controller::Outcome Controller::requestSense(const Command&) {
    // The sense is returned as data and then cleared, although execute records this command's own
    // outcome sense afterwards.
    auto data = senseBytes(lastSense_);
    lastSense_ = sense::kNone;
    return good(std::move(data));
}

Controller::Outcome Controller::inquiry(const Command& c) {
    // Rejects the EVPD bit and any page code, so only the standard inquiry answer exists.
    if ((c.cdb[1] & 0x01) != 0 || c.cdb[2] != 0) {
        return check(sense::kInvalidField);  // no vital product data pages
    }
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    const bool cd = u != nullptr && u->unit.kind == UnitKind::CdRom;
    std::vector<std::uint8_t> d(kInquiryLength, ' ');
    // The peripheral type follows the addressed unit, or dataUnit over HID: CD-ROM for a CD unit,
    // else direct access.
    d[0] = cd ? 0x05 : 0x00;
    d[1] = 0x80;  // removable
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
    d[5] = d[6] = d[7] = 0;
    putAscii(d, 8, "Tessora ");
    putAscii(d, 16, cd ? "Vivev CD-ROM    " : "Vivev Flash Disk");
    switch (model_.inquiryForm) {
        case InquiryForm::Pmap1234:
            putAscii(d, 32, "1.00PMAP1234");
            break;
        case InquiryForm::Ffap1234:
            // Under this form the revision text changes once an activation command has succeeded;
            // attach reverts it.
            putAscii(d, 32, activated_ ? "1.00PMAP1234" : "1.00FFAP1234");
            break;
        case InquiryForm::PmapShort:
            putAscii(d, 32, "PMAP");
            break;
    }
    applyPatches(AnswerKind::Inquiry, d);
    // The allocation length in bytes 3–4 cuts the answer first, and execute then cuts it again to
    // the host's data-in length; an allocation of 0 gives no data.
    const std::size_t allocation = proto::getBe16(c.cdb, 3);
    d.resize(std::min(d.size(), allocation));
    return good(std::move(d));
}

Controller::Outcome Controller::readCapacity(const Command& c) {
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    if (u == nullptr) {
        return check(sense::kLunNotSupported);
    }
    const std::uint64_t blocks = blocksOf(*u);
    std::vector<std::uint8_t> d(kReadCapacityLength, 0);
    // Reports the last block address, so 512 blocks give 511; an empty unit reports 0. The value
    // is truncated to 32 bits.
    putBe32(d, 0, static_cast<std::uint32_t>(blocks == 0 ? 0 : blocks - 1));
    putBe32(d, 4, u->unit.blockSize);
    return good(std::move(d));
}

Controller::Outcome Controller::read10(const Command& c) {
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    if (u == nullptr) {
        return check(sense::kLunNotSupported);
    }
    const std::uint64_t lba = getBe32(c.cdb, 2);
    const std::uint64_t count = getBe16(c.cdb, 7);
    // The address is 32-bit and the count 16-bit, so their sum cannot overflow in 64 bits. A count
    // of 0 passes and returns no data.
    if (lba + count > blocksOf(*u)) {
        return check(sense::kLbaOutOfRange);
    }
    const std::uint64_t bytes = count * u->unit.blockSize;
    if (bytes > kMaxTransfer) {
        return check(sense::kInvalidField);
    }
    std::vector<std::uint8_t> d(static_cast<std::size_t>(bytes));
    // Block addresses become 512-byte sectors. Example: with 2048-byte blocks, LBA 3 starts at
    // sector 12.
    flash_->read(byteOffset(*u, lba * u->unit.blockSize / kSector), d);
    return good(std::move(d));
}

Controller::Outcome Controller::write10(const Command& c) {
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    if (u == nullptr) {
        return check(sense::kLunNotSupported);
    }
    const std::uint64_t lba = getBe32(c.cdb, 2);
    const std::uint64_t count = getBe16(c.cdb, 7);
    if (lba + count > blocksOf(*u)) {
        return check(sense::kLbaOutOfRange);
    }
    // The outgoing data must match the block count exactly, with no partial blocks.
    if (c.out.size() != count * u->unit.blockSize) {
        return check(sense::kInvalidField);
    }
    // The CD-ROM unit is read-only to the host; only the vendor-marked block write reaches it.
    const bool marked = c.cdb[6] == kBlockWriteMark6 && c.cdb[9] == kBlockWriteMark9;
    // The unit's write protection is checked first; a CD-ROM unit also needs both mark bytes, at
    // positions 6 and 9 of the command block.
    if (unitWriteProtected(*u) || (u->unit.kind == UnitKind::CdRom && !marked)) {
        return check(sense::kWriteProtected);
    }
    return storeSectors(c, *u, lba * u->unit.blockSize / kSector, c.out);
}

Controller::Outcome Controller::storeSectors(const Command& c, const UnitPlan& u, std::uint64_t firstSector,
                                             std::span<const std::uint8_t> data) {
    if (c.vanishMidTransfer) {
        // Keeps whole sectors of the first half. Example: 5 sectors (2560 bytes) give 1280 rounded
        // down to 1024, so two sectors reach the flash before the device vanishes.
        const std::size_t half = data.size() / 2 / kSector * kSector;
        flash_->write(byteOffset(u, firstSector), data.first(half));
        Outcome o;
        o.vanished = true;
        return o;
    }
    // Only write10 and vendorWrite reach this, so only they honour the mid-transfer fault.
    flash_->write(byteOffset(u, firstSector), data);
    return good();
}

Controller::Outcome Controller::modeSense10(const Command& c) {
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    std::vector<std::uint8_t> d(kModeSenseLength, 0);
    d[1] = static_cast<std::uint8_t>(kModeSenseLength - 2);
    // The CD-ROM unit always reads as protected: the host's file system cannot write it.
    const bool wp = u != nullptr && (u->unit.kind == UnitKind::CdRom || unitWriteProtected(*u));
    // Bit 7 of byte 3 is the write-protect flag of the mode parameter header; with no unit at all
    // it stays clear.
    d[3] = wp ? 0x80 : 0x00;
    applyPatches(AnswerKind::ModeSense, d);
    return good(std::move(d));
}

Controller::Outcome Controller::stateQuery(const Command&) {
    std::vector<std::uint8_t> d(kStateLength, 0);
    // Both bytes come from the model, which setControllerState can change at run time.
    d[0] = model_.controllerState;
    d[1] = model_.stateDetail;
    applyPatches(AnswerKind::State, d);
    return good(std::move(d));
}

// --- information pages --------------------------------------------------------------------------

std::vector<std::uint8_t> Controller::selectorPage(const Selector& s, const Command& c, bool& known) const {
    // The out-parameter tells an unknown selector apart from an empty page. The plain block names
    // the addressed unit's number, or 0 over HID.
    known = true;
    if (s == kSelectorPlain) {
        return plainBlock(c.unit != nullptr ? c.unit->unit.number : 0);
    }
    if (s == kSelectorInfo) {
        return infoPage();
    }
    if (s == kSelectorRd) {
        return rdPage();
    }
    known = false;
    return {};
}

Controller::Outcome Controller::infoRead(const Command& c) {
    // 06 05 carries the selector from byte 2, FF 04 01 and F6 06 05 from byte 3.
    const std::size_t at = c.cdb[0] == op::kVendor06 ? 2 : 3;
    // The selector is four bytes taken from the position chosen above.
    Selector s{c.cdb[at], c.cdb[at + 1], c.cdb[at + 2], c.cdb[at + 3]};
    bool known = false;
    auto page = selectorPage(s, c, known);
    if (!known) {
        return check(sense::kInvalidField);
    }
    return good(std::move(page));
}

Controller::Outcome Controller::infoWrite(const Command& c) {
    // Exact length only: a shorter or longer page gets a parameter-length sense.
    if (c.out.size() != kInfoWriteLength) {
        return check(sense::kParameterLength);
    }
    // Refuse a page that is not an "INFO" page: the controller would not come up from it.
    if (c.out[info::kMark] != info::kMarkValue ||
        !std::equal(info::kSignatureText.begin(), info::kSignatureText.end(),
                    c.out.begin() + info::kSignature)) {
        return check(sense::kInvalidParameter);
    }
    // The live page changes at once, so infoPage and interface 1's IDs follow it; the unit layout
    // changes only at the next attach, which rereads the stored page.
    FlashStore::InfoPage page{};
    std::copy(c.out.begin(), c.out.end(), page.begin());
    flash_->storeInfo(page);  // applied at the next attach
    info_ = page;
    return good();
}

Controller::Outcome Controller::capacityOlder(const Command&) {
    std::vector<std::uint8_t> d(kCapacityOlderLength, 0);
    // The model's reserved sector count, little-endian, regardless of family or the stored page.
    putLe32(d, 0, model_.reservedSectors);
    applyPatches(AnswerKind::CapacityOlder, d);
    return good(std::move(d));
}

Controller::Outcome Controller::pageRead(const Command& c) {
    // Byte 10 must hold the tail value. The page number is little-endian at byte 3, the length
    // little-endian at byte 5, and byte 9 chooses the form.
    if (c.cdb[10] != opFF::kPageTail) {
        return check(sense::kInvalidField);
    }
    const std::uint16_t page = getLe16(c.cdb, 3);
    const std::uint32_t length = getLe32(c.cdb, 5);
    // The capacity form accepts only page 8 and ignores the requested length; execute still cuts
    // the answer to the host's length.
    if (c.cdb[9] == opFF::kCapacityPageForm) {
        if (page != vendor_page::kPage8) {
            return check(sense::kInvalidField);
        }
        std::vector<std::uint8_t> d(kCapacityPageLength, 0);
        std::uint64_t cd = 0;
        std::uint64_t disk = 0;
        // Sectors are summed per kind, so several disk units add up to one disk total; each total
        // is truncated to 32 bits.
        for (const auto& u : units_) {
            (u.unit.kind == UnitKind::CdRom ? cd : disk) += u.unit.sectors;
        }
        putBe32(d, capacity_page::kFlashSectors, static_cast<std::uint32_t>(model_.flashSectors));
        putBe32(d, capacity_page::kCdSectors, static_cast<std::uint32_t>(cd));
        putBe32(d, capacity_page::kDiskSectors, static_cast<std::uint32_t>(disk));
        putBe32(d, capacity_page::kAlignment, model_.alignmentUnit);
        putBe32(d, capacity_page::kReserved, model_.reservedSectors);
        applyPatches(AnswerKind::CapacityPage, d);
        return good(std::move(d));
    }
    // The vendor form needs a length from 1 to the maximum.
    if (c.cdb[9] != opFF::kVendorPageForm || length == 0 || length > kMaxVendorPageLength) {
        return check(sense::kInvalidField);
    }
    std::vector<std::uint8_t> d(kVendorPageLength, 0);
    d[0] = static_cast<std::uint8_t>(page);
    if (page == vendor_page::kPage8) {
        putLe16(d, vendor_page::kValue, static_cast<std::uint16_t>(model_.page8Value));
        applyPatches(AnswerKind::VendorPage8, d);
    } else if (page == vendor_page::kPage12) {
        putLe32(d, vendor_page::kValue, model_.page12Value);
        applyPatches(AnswerKind::VendorPage12, d);
    } else {
        return check(sense::kInvalidField);
    }
    // The answer is cut or zero-padded to exactly the requested length; byte 0 echoes the low byte
    // of the page number.
    d.resize(length, 0);
    return good(std::move(d));
}

Controller::Outcome Controller::partitionTable(const Command& c) {
    const std::uint32_t length = getLe32(c.cdb, 3);
    // Same length rule as the vendor page form; the length here is little-endian at byte 3.
    if (length == 0 || length > kMaxVendorPageLength) {
        return check(sense::kInvalidField);
    }
    std::vector<std::uint8_t> d(kPartitionTableLength, 0);
    // The count byte gives every unit, even when more units exist than entries fit in the table.
    d[0] = static_cast<std::uint8_t>(units_.size());
    for (std::size_t i = 0; i < units_.size() && i < kPartitionEntries; ++i) {
        const auto& u = units_[i];
        const std::size_t at = partition_entry::kFirst + i * partition_entry::kSize;
        d[at + partition_entry::kKind] = static_cast<std::uint8_t>(u.unit.kind);
        d[at + partition_entry::kUnit] = u.unit.number;
        putLe16(d, at + partition_entry::kFlags,
                unitWriteProtected(u) ? partition_entry::kWriteProtectedFlag : 0);
        putLe32(d, at + partition_entry::kSectors, static_cast<std::uint32_t>(u.unit.sectors));
    }
    applyPatches(AnswerKind::PartitionTable, d);
    d.resize(length, 0);
    return good(std::move(d));
}

Controller::Outcome Controller::attributes(const Command& c) {
    // kAnyUnit asks for the device's protection. A unit number in range reports the other disk's
    // protection only when the layout names that unit, else a default protection. Any other value
    // is refused.
    const std::uint8_t p = c.cdb[3];
    Protection prot;
    if (p == kAnyUnit) {
        prot = model_.deviceProtection;
    } else if (p < units_.size()) {
        auto layout = lookupLayout(model_.family, info_[info::kDeviceType]);
        if (layout && layout->otherDisk == p) {
            prot = model_.otherDiskProtection;
        }
    } else {
        return check(sense::kInvalidField);
    }
    std::vector<std::uint8_t> d(kAttributeLength, 0);
    // The answer echoes the asked unit byte as a 32-bit value.
    putLe32(d, 0, p);
    putLe32(d, 4, prot.set ? 1 : 0);
    putLe32(d, 8, prot.active ? 1 : 0);
    putLe32(d, 12, prot.protectedSectors);
    applyPatches(AnswerKind::Attributes, d);
    return good(std::move(d));
}

// --- interface and housekeeping commands --------------------------------------------------------

Controller::Outcome Controller::activation(const Command& c) {
    // Both key bytes must match. The flag changes only the inquiry revision under the Ffap form,
    // and attach clears it.
    if (c.cdb[4] != op06::kActivationKey0 || c.cdb[5] != op06::kActivationKey1) {
        return check(sense::kInvalidField);
    }
    activated_ = true;
    return good();
}

Controller::Outcome Controller::mediaChanged(const Command& c) {
    const UnitPlan* u = c.unit != nullptr ? c.unit : dataUnit();
    if (u == nullptr) {
        return check(sense::kLunNotSupported);
    }
    // Bumps the media generation of the addressed unit, or of dataUnit over HID.
    ++units_[u->unit.number].unit.mediaGeneration;
    return good();
}

Controller::Outcome Controller::unitRefresh(const Command& c) {
    // Needs the tag in byte 4; the unit byte 3 follows the unitByte rules.
    if (c.cdb[4] != opFF::kUnitRefreshTag) {
        return check(sense::kInvalidField);
    }
    const UnitPlan* u = unitByte(c, c.cdb[3]);
    if (u == nullptr) {
        return check(sense::kInvalidField);
    }
    ++units_[u->unit.number].unit.mediaGeneration;
    return good();
}

Controller::Outcome Controller::channelNotice(const Command& c) {
    // Only the two channel values are accepted, and byte 4 must hold the tail.
    if ((c.cdb[3] != op06::kChannelScsi && c.cdb[3] != op06::kChannelHid) || c.cdb[4] != op06::kChannelTail) {
        return check(sense::kInvalidField);
    }
    lastChannel_ = c.cdb[3];
    return good();
}

Controller::Outcome Controller::interfaceQuery(const Command&) {
    std::vector<std::uint8_t> d(kInterfaceAnswerLength, 0);
    d[interface_answer::kValid] = interface_answer::kValidValue;
    // The letter reports the current interface, while the flag reports the stored default, so the
    // two can differ after toggleInterface or setPermanent.
    d[interface_answer::kLetter] = current_ == UsbInterface::Hid ? op06::kLetterHid : op06::kLetterCcid;
    d[interface_answer::kFlags] = default_ == UsbInterface::Ccid ? interface_answer::kDefaultIsCcid : 0;
    applyPatches(AnswerKind::InterfaceQuery, d);
    return good(std::move(d));
}

Controller::Outcome Controller::setPermanent(const Command& c) {
    std::vector<std::uint8_t> d(kInterfaceAnswerLength, 0);
    const std::uint8_t letter = c.cdb[3];
    // Errors come back as answer bytes under a good status, never as a sense.
    if (!model_.permanentSetSupported) {
        d[interface_answer::kSetResult] = 1;
        d[interface_answer::kSetError] = interface_answer::kErrorNotSupported;
    } else if (letter != op06::kLetterHid && letter != op06::kLetterCcid) {
        d[interface_answer::kSetResult] = 1;
        d[interface_answer::kSetError] = interface_answer::kErrorBadValue;
    } else {
        // The default is persisted to flash, but the current interface stays until attach starts
        // on the new default.
        default_ = letter == op06::kLetterHid ? UsbInterface::Hid : UsbInterface::Ccid;
        model_.defaultInterface = default_;
        flash_->storeDefaultInterface(static_cast<std::uint8_t>(default_));
    }
    applyPatches(AnswerKind::PermanentSet, d);
    return good(std::move(d));
}

// --- vendor storage commands --------------------------------------------------------------------

Controller::Outcome Controller::writeStatus(const Command&) {
    // Reports the status and command marker left by the last vendorWrite; both stay at their
    // initial values until one runs.
    std::vector<std::uint8_t> d(kWriteStatusLength, 0);
    putLe16(d, write_status::kStatus, writeStatus_);
    putLe16(d, write_status::kCommand, writeStatusCommand_);
    return good(std::move(d));
}

Controller::Outcome Controller::vendorWrite(const Command& c) {
    // The command marker is set before any check, so even a failed write is recorded as the last
    // command.
    writeStatusCommand_ = write_status::kVendorWriteCommand;
    auto fail = [this](std::uint16_t status, const Sense& s) {
        writeStatus_ = status;
        return check(s);
    };
    const UnitPlan* u = unitByte(c, c.cdb[3]);
    if (u == nullptr) {
        return fail(write_status::kBadParameter, sense::kInvalidField);
    }
    // Start and count are big-endian and in 512-byte sectors of the unit, not in blocks.
    const std::uint64_t start = getBe32(c.cdb, 4);
    const std::uint64_t count = getBe32(c.cdb, 8);
    if (count * kSector > kMaxTransfer || c.out.size() != count * kSector) {
        return fail(write_status::kBadParameter, sense::kParameterLength);
    }
    // Checked in this order: the unit, then the length, the range, the device-level protection and
    // finally the unit's own write protection; the first failure decides both the status and the
    // sense.
    if (start + count > u->unit.sectors) {
        return fail(write_status::kOutOfRange, sense::kLbaOutOfRange);
    }
    if (model_.deviceProtection.active) {
        return fail(write_status::kNoLogin, sense::kWriteProtected);  // protected until the owner logs in
    }
    if (unitWriteProtected(*u)) {
        return fail(write_status::kDeviceError, sense::kWriteProtected);
    }
    // The status is set to OK before storing, so a mid-transfer vanish still leaves it OK.
    writeStatus_ = write_status::kOk;
    return storeSectors(c, *u, start, c.out);
}

Controller::Outcome Controller::rangeClear(const Command& c) {
    const UnitPlan* u = unitByte(c, c.cdb[3]);
    if (u == nullptr) {
        return check(sense::kInvalidField);
    }
    // Unlike vendorWrite, these fields are little-endian, and no transfer cap applies.
    const std::uint64_t start = getLe32(c.cdb, 4);
    const std::uint64_t count = getLe32(c.cdb, 8);
    if (start + count > u->unit.sectors) {
        return check(sense::kLbaOutOfRange);
    }
    if (unitWriteProtected(*u)) {
        return check(sense::kWriteProtected);
    }
    // Zeroes whole sectors starting at the unit's flash offset; a count of 0 clears nothing and
    // still succeeds.
    flash_->zero(byteOffset(*u, start), count * kSector);
    return good();
}

}  // namespace vivev::sim
