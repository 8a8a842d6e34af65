/*
 * Keeps at most one failure record in a function-local static. failStep overwrites it and logs it
 * when a host is present, clearFailedStep empties it, and lastFailedStep hands it back only to the
 * entry point that wrote it.
 */
#include "phi/failure.h"

#include <optional>

#include "phi/state.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vivev::phi {
namespace {

// Callers serialise API calls, like the rest of the API state.
std::optional<FailedStep>& record() {
    static std::optional<FailedStep> last;
    return last;
}

}  // namespace

void clearFailedStep() {
    record().reset();
}

std::int32_t failStep(std::string_view entry, std::string_view step, std::int32_t stepResult,
                      std::int32_t code) {
    // emplace replaces any earlier record, so only the latest failing step survives until the next
    // clear.
    FailedStep& f = record().emplace();
    f.entry = entry;
    f.step = step;
    f.stepResult = stepResult;
    f.code = code;
    if (phiHasHost()) {
        phiHost().system.debugOutput(f.entry + ": " + f.step + " failed with " + std::to_string(stepResult) +
                                     ", returning " + std::to_string(code));
    }
    return code;
}

const FailedStep* lastFailedStep(std::string_view entry) {
    const auto& last = record();
    return last && last->entry == entry ? &*last : nullptr;
}

}  // namespace vivev::phi
