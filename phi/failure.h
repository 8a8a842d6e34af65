// The step of an entry point that failed, with the result it gave: written to the debug output at
// once and kept until the next entry point starts, so the wrapper can name it in its exception.
// Several steps share one result code (a format ends with PHI_INFO_FAILED for five different
// reads); this record tells them apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vivev::phi {

struct FailedStep {
    std::string entry;            // "Phi_FormatPartition"
    std::string step;             // "queryState"
    std::int32_t stepResult = 0;  // what the step returned
    std::int32_t code = 0;        // what the entry point returns for it
};

// Forgets the last failure; every recording entry point calls it first.
void clearFailedStep();

// Records and logs "<entry>: <step> failed with <stepResult>, returning <code>"; returns `code`.
std::int32_t failStep(std::string_view entry, std::string_view step, std::int32_t stepResult,
                      std::int32_t code);

// The failure recorded since the last clear, if `entry` is the entry point that recorded it.
const FailedStep* lastFailedStep(std::string_view entry);

}  // namespace vivev::phi
