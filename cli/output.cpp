/*
 * Puts user-facing failures on standard error, each starting with "vivev:", in string-table texts.
 * FailApi is Fail plus PrintFailureDetail, and the detail prints only with --verbose.
 */
#include "cli/output.h"

#include <iostream>

#include "cli/cli_text.h"
#include "device/string_table.h"

namespace vivev::cli {

std::string Text(std::uint32_t id) {
    return device::LoadString(id);
}

void Fail(std::uint32_t id, const std::string& detail) {
    std::cerr << "vivev: " << Text(id);
    if (!detail.empty()) {
        std::cerr << " (" << detail << ")";
    }
    std::cerr << "\n";
}

void FailApi(std::uint32_t id, const device::CPhiException& e, bool verbose) {
    // The bracketed detail is the string-table text for the exception's result code.
    Fail(id, Text(device::ResultMessageId(e.code)));
    PrintFailureDetail(e, verbose);
}

void PrintFailureDetail(const device::CPhiException& e, bool verbose) {
    if (!verbose) {
        return;
    }
    std::cerr << "vivev: " << Text(CliText::DetailReturned, {e.message, std::to_string(e.code)}) << "\n";
    // The second line appears only when the exception names a failed step.
    if (!e.failedStep.empty()) {
        std::cerr << "vivev: "
                  << Text(CliText::DetailFailedStep, {e.failedStep, std::to_string(e.failedStepResult)})
                  << "\n";
    }
}

}  // namespace vivev::cli
