// Feeds report sequences to a fresh virtual token's HID interface and USB control endpoint.
// Input: records of [op][...]: raw 63-byte output report, well-formed command report, input report
// read, or string descriptor read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/firmware/hid_link.h"
#include "sim/firmware/virtual_token.h"

namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool empty() const { return at_ >= in_.size(); }
    std::uint8_t byte() { return at_ < in_.size() ? in_[at_++] : 0; }
    std::uint32_t word() { return static_cast<std::uint32_t>(byte() | (byte() << 8)); }

private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    vivev::sim::TokenModel model;
    model.flashSectors = 262144;
    model.cdSectors = 32768;
    model.inputReportLength = static_cast<std::uint16_t>(9 + in.byte());
    vivev::sim::VirtualToken token(model);
    token.setSleeper([](std::chrono::milliseconds) {});
    const std::size_t inputLength = token.inputReportLength();

    int steps = 0;
    while (!in.empty() && steps++ < 256) {
        switch (in.byte() & 3) {
            case 0: {  // any output report
                std::vector<std::uint8_t> report(vivev::sim::VirtualToken::kOutputReportLength);
                for (auto& b : report) {
                    b = in.byte();
                }
                report[0] = 0;
                token.hidWrite(report);
                break;
            }
            case 1: {  // a command report the utility could send
                vivev::sim::proto::Cdb cdb{};
                for (auto& b : cdb) {
                    b = in.byte();
                }
                const auto dir = static_cast<vivev::sim::HidDirection>(in.byte() % 3);
                const std::uint32_t length = in.word();
                if (auto r = vivev::sim::HidLink::encodeCommand(cdb, dir, length, inputLength - 1)) {
                    token.hidWrite(*r);
                }
                break;
            }
            case 2: {
                auto r = token.hidRead();
                if (r.status == vivev::sim::IoStatus::Ok && r.bytes.size() != inputLength) {
                    __builtin_trap();  // input reports always have the interface's length
                }
                break;
            }
            case 3:
                token.stringDescriptor(in.byte() & 7);
                break;
        }
    }
    return 0;
}
