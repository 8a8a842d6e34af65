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

    // Everything known about the failure, for a log or a verbose front end:
    // "<message>; failed step: <step> (result <n>)", or the message alone when no step was recorded.
    std::string Details() const;

    std::int32_t code;
    std::string message;  // diagnostic only; never shown in a message box
    // The step of the entry point that failed and its result, as the API recorded it (empty when
    // the entry point records none, or for a replaced call table).
    std::string failedStep;
    std::int32_t failedStepResult = 0;
};

// Throws CPhiException when `result` is non-zero.
void CheckApiResult(std::int32_t result, std::string_view method, std::string_view entry,
                    std::source_location where = std::source_location::current());

}  // namespace vivev::device
