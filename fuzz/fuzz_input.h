#pragma once
// The fuzzer's bytes as a stream of small decisions, and a way to spoil a well-formed answer with
// them. Targets that put a real peer (virtual token, virtual card) behind the parser let most answers
// through and corrupt some, so the fuzzer gets past the first checks into the deeper fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vivev::fuzz {

class FuzzInput {
public:
    explicit FuzzInput(std::span<const std::uint8_t> in) : in_(in) {}
    bool empty() const { return at_ >= in_.size(); }
    std::uint8_t byte() { return at_ < in_.size() ? in_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t dword() { return word() | (static_cast<std::uint32_t>(word()) << 16); }
    std::vector<std::uint8_t> take(std::size_t n) {
        n = std::min(n, in_.size() - std::min(at_, in_.size()));
        std::vector<std::uint8_t> out(in_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return take(in_.size() - std::min(at_, in_.size())); }

private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// What happens to one answer: kept (the common case, so sequences get far), one byte set, cut short,
// grown, or replaced by the fuzzer's bytes. Returns false when the answer should fail outright.
inline bool spoil(std::vector<std::uint8_t>& answer, FuzzInput& in) {
    const std::uint8_t how = in.byte();
    switch (how & 7) {
        case 1: {
            if (!answer.empty()) {
                answer[in.word() % answer.size()] = in.byte();
            }
            return true;
        }
        case 2:
            answer.resize(answer.empty() ? 0 : in.word() % answer.size());
            return true;
        case 3:
            answer.resize(answer.size() + in.byte(), in.byte());
            return true;
        case 4:
            answer = in.take(in.word() % 1024);
            return true;
        case 5:
            return (how & 0x80) == 0;  // now and then the transfer itself fails
        default:
            return true;
    }
}

}  // namespace vivev::fuzz
