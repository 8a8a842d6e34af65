#pragma once
// How vivev reports: the user's texts from the string table on standard error, and with --verbose
// what the failing call said about itself.

#include <cstdint>
#include <string>

#include "device/phi_exception.h"

namespace vivev::cli {

std::string Text(std::uint32_t id);

// "vivev: <text of id> (<detail>)".
void Fail(std::uint32_t id, const std::string& detail = {});

// Fail(id, text of the result code), then with `verbose` the exception's full message: which
// method and entry point failed and where.
void FailApi(std::uint32_t id, const device::CPhiException& e, bool verbose);

// The --verbose lines alone, for callers that word the failure themselves.
void PrintFailureDetail(const device::CPhiException& e, bool verbose);

}  // namespace vivev::cli
