#pragma once
// The wrapper's exception: the non-zero API result and a diagnostic text naming where it came from.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace vivev::device {

class CPhiException {
public:
    CPhiException(std::int32_t code, std::string message) : code(code), message(std::move(message)) {}

    // "File <path>, line <n>, Func <method> : <entry>" for a failed API entry.
    static CPhiException FromApi(std::int32_t code, std::string_view method, std::string_view entry,
                                 std::source_location where = std::source_location::current());

    std::int32_t code;
    std::string message;  // diagnostic only; never shown to the user
};

// Throws CPhiException when `result` is non-zero.
void CheckApiResult(std::int32_t result, std::string_view method, std::string_view entry,
                    std::source_location where = std::source_location::current());

}  // namespace vivev::device
