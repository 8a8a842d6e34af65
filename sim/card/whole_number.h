#pragma once
// A whole number from a JSON document of ours: a state file or a control request. The JSON library
// turns a fraction, or a number as large as 1e300, into an integer type without a range check
// (undefined behaviour; in practice a garbage or truncated value), so only an integer that fits is
// taken.

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace vivev::sim {

template <typename T>
std::optional<T> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        if (const auto u = v.get<std::uint64_t>(); std::in_range<T>(u)) {
            return static_cast<T>(u);
        }
    } else if (v.is_number_integer()) {
        if (const auto i = v.get<std::int64_t>(); std::in_range<T>(i)) {
            return static_cast<T>(i);
        }
    }
    return std::nullopt;
}

}  // namespace vivev::sim
