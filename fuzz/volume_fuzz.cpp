// The volume readers on a device image of the fuzzer's bytes: MBR, FAT boot sector and FAT chain,
// ISO 9660 with Joliet. Input: [mode][device bytes...]; the bytes sit at the offset the mode picks,
// zeros elsewhere, so both a bare volume and one behind a partition table are reached.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/machine_view/volume_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vivev::platform;
    vivev::fuzz::FuzzInput in({data, size});
    const std::uint8_t mode = in.byte();
    const auto bytes = in.rest();
    // ISO descriptors start at 32 KiB; put the bytes there for the ISO reader.
    const std::uint64_t at = (mode & 1) != 0 ? 32768 : 0;
    const std::uint64_t deviceBytes = (mode & 2) != 0 ? (std::uint64_t{1} << 30) : at + bytes.size() + 4096;
    sim::ReadBytes read = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> ErrorCode {
        if (offset > deviceBytes || out.size() > deviceBytes - offset) {
            return err::kIoDevice;
        }
        if (out.empty()) {
            return err::kSuccess;  // the readers may ask for nothing (an empty directory extent)
        }
        std::memset(out.data(), 0, out.size());
        const std::uint64_t from = std::max(offset, at);
        const std::uint64_t to = std::min<std::uint64_t>(offset + out.size(), at + bytes.size());
        if (from < to) {
            std::memcpy(out.data() + (from - offset), bytes.data() + (from - at), to - from);
        }
        return err::kSuccess;
    };
    sim::VolumeInfo info;
    if ((mode & 1) != 0) {
        sim::readIsoVolume(read, deviceBytes, info);
    } else {
        sim::readFatVolume(read, deviceBytes, info);
    }
    for (const auto& e : info.usedExtents) {
        if (e.offset > info.volumeBytes || e.length > info.volumeBytes - e.offset) {
            __builtin_trap();  // an extent outside the volume would be copied from outside it
        }
    }
    return 0;
}
