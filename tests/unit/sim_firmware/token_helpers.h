// Host-side helpers for driving a virtual token in tests: plain SCSI calls and the HID exchange as the
// utility performs it (command report, data reports, status report).
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "sim/firmware/hid_link.h"
#include "sim/firmware/protocol.h"
#include "sim/firmware/virtual_token.h"

namespace vivev::sim::testing {

// Reorders the arguments of VirtualToken::scsi so tests can leave out both the out data and the
// expected in length.
inline ScsiResult send(VirtualToken& t, std::uint8_t unit, const proto::Cdb& cdb, std::uint32_t inLength = 0,
                       std::span<const std::uint8_t> out = {}) {
    return t.scsi(unit, cdb, out, inLength);
}

// A sense buffer shorter than kSenseLength yields a default Sense, which tests then compare
// against the expected key, ASC and ASCQ.
inline proto::Sense senseOf(const ScsiResult& r) {
    if (r.sense.size() < proto::kSenseLength) {
        return {};
    }
    return {r.sense[proto::sense::kKey], r.sense[proto::sense::kAsc], r.sense[proto::sense::kAscq]};
}

// Copies n bytes from offset at as characters, so at + n must not exceed d.size().
inline std::string text(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t n) {
    return std::string(d.begin() + static_cast<std::ptrdiff_t>(at),
                       d.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// io holds the last transport result, failed comes from the status report's flag byte, and data is
// the In payload trimmed to the requested length.
struct HidAnswer {
    IoStatus io = IoStatus::Ok;
    bool failed = false;
    std::size_t dataReports = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> status;
};

// Follows the utility's order: one command report, then as many data reports as the count the
// encoder put in it, then one status report. Any transport error returns at once, with io set and
// failed still false.
inline HidAnswer hidExchange(VirtualToken& t, const proto::Cdb& cdb, HidDirection dir, std::uint32_t length,
                             std::span<const std::uint8_t> out = {}) {
    HidAnswer a;
    // Each input report carries one byte less than its length, which is the same chunk the token
    // uses for its count.
    const std::size_t inChunk = t.inputReportLength() - 1u;
    auto report = HidLink::encodeCommand(cdb, dir, length, inChunk);
    if (!report) {
        a.io = IoStatus::BadRequest;
        return a;
    }
    const std::uint32_t count = proto::getLe32(*report, proto::hid::kCount);
    if ((a.io = t.hidWrite(*report)) != IoStatus::Ok) {
        return a;
    }
    if (dir == HidDirection::Out) {
        for (std::uint32_t i = 0; i < count; ++i) {
            // Output reports leave byte 0 at zero and carry kOutputChunk bytes from byte 1. Bytes
            // past the end of out stay zero, which pads the last report.
            std::vector<std::uint8_t> r(proto::hid::kOutputReportLength, 0);
            for (std::size_t k = 0;
                 k < proto::hid::kOutputChunk && i * proto::hid::kOutputChunk + k < out.size(); ++k) {
                r[1 + k] = out[i * proto::hid::kOutputChunk + k];
            }
            if ((a.io = t.hidWrite(r)) != IoStatus::Ok) {
                return a;
            }
        }
    } else if (dir == HidDirection::In) {
        for (std::uint32_t i = 0; i < count; ++i) {
            auto r = t.hidRead();
            if ((a.io = r.status) != IoStatus::Ok) {
                return a;
            }
            EXPECT_EQ(r.bytes.size(), t.inputReportLength());
            ++a.dataReports;
            a.data.insert(a.data.end(), r.bytes.begin() + 1, r.bytes.end());
        }
        // The last input report may carry padding beyond length, and resize drops it.
        a.data.resize(length);
    }
    auto status = t.hidRead();
    if ((a.io = status.status) != IoStatus::Ok) {
        return a;
    }
    a.status = status.bytes;
    // at() throws if the status report is too short to hold the flag byte.
    a.failed = status.bytes.at(proto::hid::kStatusFlag) != 0;
    return a;
}

}  // namespace vivev::sim::testing
