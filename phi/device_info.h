// Identity read shared with the storage entry points.
#pragma once

#include <cstdint>

#include "phi/reads.h"

namespace vivev::phi {

// Reads the plain information block on the current target and fills the identity cache.
// Returns 0, or -1 when the read fails.
std::int32_t readIdentity();
// The same, keeping the plain block that was read.
std::int32_t readIdentityInto(InfoBuffer& plainBlock);

}  // namespace vivev::phi
