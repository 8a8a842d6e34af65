// The formatter bound to the device: sectors go out as block writes on the current target, zero
// areas as range clears.
#pragma once

#include <cstdint>
#include <string_view>

#include "phi/storage/fat_format.h"
#include "phi/storage/fat_records.h"

namespace vivev::phi::storage {

class DeviceSectorSink : public ISectorSink {
public:
    std::int32_t writeSectors(std::uint32_t lba, std::span<const std::uint8_t> data) override;
    std::int32_t clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) override;
};

// A fresh volume serial source from the clock.
std::uint32_t timeSeed();

}  // namespace vivev::phi::storage
