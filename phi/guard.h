// Entry points never let an exception out: an unexpected one (out of memory) becomes `failure`.
#pragma once

#include <cstdint>

namespace vivev::phi {

template <typename F>
std::int32_t guarded(std::int32_t failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace vivev::phi
