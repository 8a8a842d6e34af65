// Explicit byte-order reads of device answers: the bounds-checked readers of the platform layer.
#pragma once

#include "platform/byte_order.h"

namespace vivev::phi {
namespace bytes = platform::bytes;
}  // namespace vivev::phi
