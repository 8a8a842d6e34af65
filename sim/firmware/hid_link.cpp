/*
 * Runs the device side of a HID report exchange. Each 63-byte output report passed to write is
 * either a command report (signature, length, report count, direction, command block) or, while
 * collecting_ is set, a data-out report appended to the pending command. Once the data is
 * complete, or at once when none is due, the Runner executes the request. finish then appends the
 * data-in reports and one status report to input_, a single back-to-back queue that read hands out
 * one report at a time from inputAt_. encodeCommand and decodeCommand convert a command block to
 * and from the command report bytes.
 */
#include "sim/firmware/hid_link.h"

#include <algorithm>

namespace vivev::sim {
namespace {

using namespace proto;

// Status report layout: byte 0 is the report id, the tag fills bytes 1..4, the SCSI status sits at
// byte 5, the failed flag at hid::kStatusFlag (7), and key, asc and ascq follow from byte 8.
constexpr std::size_t kStatusScsi = 5;
constexpr std::size_t kStatusSense = 8;
constexpr std::string_view kStatusTag = "TORS";

// Rounds up: 100 bytes in 62-byte chunks give (100 + 61) / 62 = 2 reports, and a length of 0 gives
// 0.
std::uint32_t chunks(std::uint64_t length, std::size_t chunk) {
    return static_cast<std::uint32_t>((length + chunk - 1) / chunk);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> HidLink::encodeCommand(const Cdb& cdb, HidDirection direction,
                                                                std::uint32_t length, std::size_t inChunk) {
    std::vector<std::uint8_t> r(hid::kOutputReportLength, 0);
    // An 0xFF or 0xF6 block sends its bytes 1..2 as the command bytes and bytes 3..11 from
    // hid::kRest. A direct opcode sends bytes 0..1 and bytes 2..11 from hid::kRest. Any other
    // first byte, READ(10) or WRITE(10) among them, cannot be framed.
    if (cdb[0] == op::kVendorFF || cdb[0] == op::kVendorF6) {
        r[hid::kCommandBytes] = cdb[1];
        r[hid::kCommandBytes + 1] = cdb[2];
        std::copy(cdb.begin() + 3, cdb.end(), r.begin() + hid::kRest);
    } else if (hid::isDirectOpcode(cdb[0])) {
        r[hid::kCommandBytes] = cdb[0];
        r[hid::kCommandBytes + 1] = cdb[1];
        std::copy(cdb.begin() + 2, cdb.end(), r.begin() + hid::kRest);
    } else {
        return std::nullopt;
    }
    std::uint32_t reports = 0;
    // Data-out reports always carry 62 bytes, while data-in follows the device's chunk: 512 bytes
    // in 63-byte chunks announce (512 + 62) / 63 = 9 reports. With no data the length is forced to
    // 0 and the count stays 0.
    if (direction == HidDirection::Out) {
        reports = chunks(length, hid::kOutputChunk);
    } else if (direction == HidDirection::In) {
        reports = chunks(length, inChunk == 0 ? hid::kOutputChunk : inChunk);
    } else {
        length = 0;
    }
    putLe32(r, hid::kLength, length);
    putLe32(r, hid::kCount, reports);
    std::copy(hid::kSignatureText.begin(), hid::kSignatureText.end(), r.begin() + hid::kSignature);
    // Only In sets this byte; the device tells Out from None by the announced length alone.
    r[hid::kDirection] = direction == HidDirection::In ? hid::kDirectionIn : 0;
    return r;
}

Cdb HidLink::decodeCommand(std::span<const std::uint8_t> r) {
    Cdb cdb{};
    // None of the opFF second bytes shown equals a direct opcode, so an 0xFF block never decodes
    // as a direct one. The report must hold at least hid::kRest + 10 bytes.
    if (hid::isDirectOpcode(r[hid::kCommandBytes])) {
        cdb[0] = r[hid::kCommandBytes];
        cdb[1] = r[hid::kCommandBytes + 1];
        std::copy_n(r.begin() + hid::kRest, kCdbLength - 2, cdb.begin() + 2);
    } else {
        // 0xFF and 0xF6 blocks travel without their first byte; 0xF6 only prefixes the 06 forms,
        // which decode as those forms directly.
        cdb[0] = op::kVendorFF;
        cdb[1] = r[hid::kCommandBytes];
        cdb[2] = r[hid::kCommandBytes + 1];
        std::copy_n(r.begin() + hid::kRest, kCdbLength - 3, cdb.begin() + 3);
    }
    return cdb;
}

void HidLink::reset() {
    collecting_.reset();
    dropInput();
}

// clear keeps the vector's capacity, so the next transfer reuses the same buffer.
void HidLink::dropInput() {
    input_.clear();
    inputAt_ = 0;
}

std::optional<std::vector<std::uint8_t>> HidLink::read() {
    // input_ only ever grows by whole reports, so a report starting before the end always has
    // inputLength_ bytes.
    if (inputAt_ >= input_.size()) {
        return std::nullopt;
    }
    const auto from = input_.begin() + static_cast<std::ptrdiff_t>(inputAt_);
    std::vector<std::uint8_t> r(from, from + inputLength_);
    inputAt_ += inputLength_;
    if (inputAt_ == input_.size()) {  // all read: the buffer is used again from its start
        dropInput();
    }
    return r;
}

std::span<std::uint8_t> HidLink::queueReport() {
    const std::size_t at = input_.size();
    // The span points into input_ and may be invalidated when the queue next grows, so it must be
    // filled before another report is queued.
    input_.resize(at + inputLength_, 0);
    return {input_.data() + at, inputLength_};
}

void HidLink::queueStatus(bool failed, std::uint8_t status, const Sense& sense) {
    const auto r = queueReport();
    // Byte 0 stays 0 as the report id. The flag at byte 7 needs an input report of at least 8
    // bytes.
    std::copy(kStatusTag.begin(), kStatusTag.end(), r.begin() + 1);
    r[kStatusScsi] = status;
    r[hid::kStatusFlag] = failed ? 1 : 0;
    // The sense follows when the report is long enough to carry it (the shortest carries only the flag).
    const std::uint8_t senseBytes[] = {sense.key, sense.asc, sense.ascq};
    for (std::size_t i = 0; i < std::size(senseBytes) && kStatusSense + i < r.size(); ++i) {
        r[kStatusSense + i] = senseBytes[i];
    }
}

HidLink::WriteResult HidLink::finish(const Controller::Outcome& o, std::uint32_t inReports) {
    // A vanished device queues nothing: any collection and unread input are dropped and the caller
    // sees Vanished.
    if (o.vanished) {
        reset();
        return WriteResult::Vanished;
    }
    // The host reads every announced data report before the status, so they go out even for a
    // failed command (zero-filled) to keep the exchange in step.
    const std::size_t chunk = inChunk();
    // One allocation covers the data reports plus the status report.
    input_.reserve(input_.size() + (static_cast<std::size_t>(inReports) + 1) * inputLength_);
    for (std::uint32_t i = 0; i < inReports; ++i) {
        const auto r = queueReport();
        // Report i carries data bytes i * chunk onward after its id byte. With 63-byte chunks, 100
        // bytes of data and 2 reports, the second report gets bytes 63..99 and then 26 zero bytes.
        // Data beyond inReports * chunk is not sent.
        const std::size_t from = static_cast<std::size_t>(i) * chunk;
        if (from < o.data.size()) {
            const std::size_t n = std::min(chunk, o.data.size() - from);
            std::copy_n(o.data.begin() + static_cast<std::ptrdiff_t>(from), n, r.begin() + 1);
        }
    }
    queueStatus(o.status != scsi_status::kGood, o.status, o.sense);
    return WriteResult::Ok;
}

HidLink::WriteResult HidLink::write(std::span<const std::uint8_t> report, const Runner& run) {
    // A malformed report changes no state, not even an ongoing collection.
    if (report.size() != hid::kOutputReportLength || report[0] != 0) {
        return WriteResult::BadReport;
    }

    if (collecting_) {
        auto& c = *collecting_;
        // While collecting, the 62 bytes after the id are taken as data whatever they hold. The
        // last report's padding is then cut: 100 announced bytes arrive as 2 reports, that is 124
        // bytes, which are trimmed back to 100.
        c.data.insert(c.data.end(), report.begin() + 1, report.end());
        if (--c.reports > 0) {
            return WriteResult::Ok;
        }
        c.data.resize(c.length);
        Controller::Request req;
        req.cdb = c.cdb;
        req.dataOut = c.data;
        auto outcome = run(req);
        collecting_.reset();
        // A data-out command answers with the status report only.
        return finish(outcome, 0);
    }

    dropInput();  // a new command drops what the host left unread
    // Same values as sense::kInvalidField. Every refusal below still queues a status report and
    // returns Ok, so the host has a status to read.
    const Sense refused{0x05, 0x24, 0x00};
    if (!std::equal(hid::kSignatureText.begin(), hid::kSignatureText.end(),
                    report.begin() + hid::kSignature)) {
        queueStatus(true, scsi_status::kCheckCondition, refused);
        return WriteResult::Ok;
    }
    const std::uint32_t length = getLe32(report, hid::kLength);
    const std::uint32_t reports = getLe32(report, hid::kCount);
    const Cdb cdb = decodeCommand(report);

    Controller::Request req;
    req.cdb = cdb;
    if (report[hid::kDirection] == hid::kDirectionIn) {
        // The count must match this device's input chunking: 512 bytes with 64-byte input reports
        // need 9. Any length over kMaxTransfer (1 MiB) is refused.
        if (length > kMaxTransfer || reports != chunks(length, inChunk())) {
            queueStatus(true, scsi_status::kCheckCondition, refused);
            return WriteResult::Ok;
        }
        req.dataInLength = length;
        return finish(run(req), reports);
    }
    if (length > 0) {
        // Nothing runs until every announced data report has arrived; the saved block is used
        // then.
        if (length > kMaxTransfer || reports != chunks(length, hid::kOutputChunk)) {
            queueStatus(true, scsi_status::kCheckCondition, refused);
            return WriteResult::Ok;
        }
        Collecting c;
        c.cdb = cdb;
        c.length = length;
        c.reports = reports;
        c.data.reserve(static_cast<std::size_t>(reports) * hid::kOutputChunk);
        collecting_ = std::move(c);
        return WriteResult::Ok;
    }
    // A command without data must announce zero reports.
    if (reports != 0) {
        queueStatus(true, scsi_status::kCheckCondition, refused);
        return WriteResult::Ok;
    }
    return finish(run(req), 0);
}

}  // namespace vivev::sim
