// Feeds command sequences to a fresh virtual token's SCSI side: any block, data phase and unit.
// Input: records of [op][unit][12-byte block][in length: 2][out length: 2][out data...].
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/firmware/virtual_token.h"

namespace {

// Bits 0, 1 and 2 of variant pick family, device type and inquiry form separately, giving eight
// models; for example variant 5 gives the Older family, type 21 and the Ffap1234 form.
vivev::sim::TokenModel smallModel(std::uint8_t variant) {
    vivev::sim::TokenModel m;
    m.flashSectors = 262144;  // 128 MiB
    m.cdSectors = 32768;
    m.alignmentUnit = 2048;
    m.family = (variant & 1) != 0 ? vivev::sim::Family::Older : vivev::sim::Family::New;
    m.deviceType = (variant & 2) != 0 ? 27 : 21;
    m.inquiryForm =
        (variant & 4) != 0 ? vivev::sim::InquiryForm::Ffap1234 : vivev::sim::InquiryForm::Pmap1234;
    return m;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool empty() const { return at_ >= in_.size(); }
    // Past the end it returns 0 without advancing, so a record cut short reads as zeros.
    std::uint8_t byte() { return at_ < in_.size() ? in_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    // n is clamped to the bytes left, so a declared out length longer than the input yields a
    // shorter span, and at_ never passes the end.
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, in_.size() - std::min(at_, in_.size()));
        auto s = in_.subspan(std::min(at_, in_.size()), n);
        at_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    // The first input byte picks the model, and the token is built anew for each input, so no
    // state carries between inputs.
    vivev::sim::VirtualToken token(smallModel(in.byte()));
    // The sleeper is given a lambda that ignores its duration.
    token.setSleeper([](std::chrono::milliseconds) {});
    int commands = 0;
    // At most 64 records are run per input; replug and fault records count toward the limit too.
    while (!in.empty() && commands++ < 64) {
        const std::uint8_t op = in.byte();
        // Unit is masked to 0..3.
        const std::uint8_t unit = in.byte() & 0x03;
        // Ops 0xF0 and 0xF1 consume only the op and unit bytes, with no block or lengths.
        if (op == 0xF0) {
            token.replug();
            continue;
        }
        if (op == 0xF1) {
            // The fault matches blocks whose first byte equals the unit value and fires once.
            token.injectFault(
                {.cdbPrefix = {unit}, .times = 1, .action = vivev::sim::FaultAction::VanishMidTransfer});
            continue;
        }
        std::vector<std::uint8_t> cdb(12);
        for (auto& b : cdb) {
            b = in.byte();
        }
        const std::uint16_t inLength = in.word();
        const std::uint16_t outLength = in.word();
        auto out = in.take(outLength);
        // Sector-sized phases as hosts send them, with the fuzzer's bytes at the front.
        std::vector<std::uint8_t> phase(out.begin(), out.end());
        // An odd op pads the out phase with zeros to the declared length: outLength 512 with 10
        // bytes left gives those 10 bytes, then 502 zeros.
        if ((op & 1) != 0) {
            phase.resize(outLength, 0);
        }
        // Op bit 1 multiplies the in length by 16, so inLength 512 asks for 8192 bytes.
        auto r = token.scsi(unit, cdb, phase, (op & 2) != 0 ? inLength * 16u : inLength);
        if (r.io == vivev::sim::IoStatus::Ok && r.sense.size() < 18) {
            __builtin_trap();  // every answer carries fixed-format sense
        }
    }
    return 0;
}
