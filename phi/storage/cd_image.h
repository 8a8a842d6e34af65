// Writing the CD-ROM image.
#pragma once

#include <cstdint>

namespace vivev::phi::storage {

// Writes `count` sectors from `data` at `first` of unit `unit` with vendor sector writes: a head up
// to the first multiple of `chunk`, whole chunks, then a tail. 0 or the first failing transport
// result; a chunk of 0 is refused with 1 before anything is sent.
std::int32_t sectorAlignedWrite(std::uint8_t unit, std::uint32_t first, std::uint32_t count,
                                const std::uint8_t* data, std::uint32_t chunk);

}  // namespace vivev::phi::storage
