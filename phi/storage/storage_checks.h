// Checks that format and resize make before writing anything. Each returns 0 or the entry point's
// result code, and records the failing step (phi/failure.h) under the entry point's name.
#pragma once

#include <cstdint>
#include <string_view>

#include "phi/reads.h"
#include "platform/drives.h"

namespace vivev::phi::storage {

// The token behind `letter` is one this API drives: supported-device check (21 when a read fails,
// 34 when not supported), then the letter becomes the target.
std::int32_t requireSupportedToken(std::string_view entry, char letter);

// The family flag of the current target (clear when the read fails).
bool readNewFamily();

// The controller reports the ready state: 21 when the query fails, 49 for another state.
std::int32_t requireReadyController(std::string_view entry);

// Capacity of the current target in 512-byte sectors: 21 when the read fails.
std::int32_t readCapacity(std::string_view entry, std::string_view what, std::uint32_t& sectors);

// The current target's unit is writable: 21 when the query fails, 84 when protected.
std::int32_t requireWritable(std::string_view entry);

// The plain information block of the current target: 21 when the read fails, so nothing is laid
// out from a zeroed block (unit 0, cluster hint 0).
std::int32_t readPlainBlock(std::string_view entry, InfoBuffer& plainBlock);

// The letter of the unit in `role` position on the token that owns `letter`, which must be a drive
// of type `expected`: 19 without a token, 20 when the letter is not on it, 34 for another type.
std::int32_t requireUnitLetter(std::string_view entry, char letter, int role, platform::DriveType expected,
                               char& unitLetter);

}  // namespace vivev::phi::storage
