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

    std::int32_t code;
    std::string message;  // diagnostic only; never shown to the user
};

// Throws CPhiException when `result` is non-zero.
void CheckApiResult(std::int32_t result, std::string_view method, std::string_view entry,
                    SourceLocation where = SourceLocation::current());

}  // namespace vivev::device
