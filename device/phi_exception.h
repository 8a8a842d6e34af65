#pragma once
// The wrapper's exception: the non-zero API result and a diagnostic text naming where it came from.

#include <cstdint>
#include <string>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace vivev::device {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Compilers whose library lacks std::source_location (clang 14 with libstdc++) still have the
// builtins it is made of; the fuzzing build uses one of them.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        return SourceLocation{file, line, function};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};
#endif

class CPhiException {
public:
    CPhiException(std::int32_t code, std::string message) : code(code), message(std::move(message)) {}

    // "File <path>, line <n>, Func <method> : <entry>" for a failed API entry.
    static CPhiException FromApi(std::int32_t code, std::string_view method, std::string_view entry,
                                 SourceLocation where = SourceLocation::current());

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
                    SourceLocation where = SourceLocation::current());

}  // namespace vivev::device
