/*
 * Builds CPhiException values for failed API entries. The message names the caller's source
 * position, and the exception carries the failing step when the API recorded one.
 */
#include "device/phi_exception.h"

#include <sstream>

#include "phi/failure.h"

namespace vivev::device {

CPhiException CPhiException::FromApi(std::int32_t code, std::string_view method, std::string_view entry,
                                     std::source_location where) {
    std::ostringstream text;
    text << "File " << where.file_name() << ", line " << where.line() << ", Func " << method << " : "
         << entry;
    CPhiException e(code, text.str());
    // The recorded step is attached only when it belongs to this entry and carries the same code.
    // Otherwise failedStep stays empty and Details returns the message alone.
    if (const phi::FailedStep* step = phi::lastFailedStep(entry); step != nullptr && step->code == code) {
        e.failedStep = step->step;
        e.failedStepResult = step->stepResult;
    }
    return e;
}

std::string CPhiException::Details() const {
    if (failedStep.empty()) {
        return message;
    }
    return message + "; failed step: " + failedStep + " (result " + std::to_string(failedStepResult) + ")";
}

void CheckApiResult(std::int32_t result, std::string_view method, std::string_view entry,
                    std::source_location where) {
    if (result != 0) {
        throw CPhiException::FromApi(result, method, entry, where);
    }
}

}  // namespace vivev::device
