#pragma once
// Writing an ISO image into a token's CD-ROM partition and reading it back to compare: the work of
// write-iso, shared with the provisioning workers, which report progress instead of drawing it.

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "device/phi_token.h"
#include "platform/host.h"

namespace vivev::cli {

// Called after each piece with the bytes done so far; false stops the work.
using ByteProgress = std::function<bool(std::uint64_t done)>;

// Why writing or verifying stopped short of the end, when the device did not refuse (a refusal is
// thrown as CPhiException).
struct IsoStop {
    int exitCode;             // kUsage, kFailed, kVerifyFailed or kCancelled
    std::uint32_t messageId;  // string-table text of the outcome; 0: only `detail`
    std::string detail;
};

// The image's size, or a stop when it is not a regular file that can be read.
std::optional<std::uint64_t> IsoFileSize(const std::string& file, IsoStop& why);

// Writes `size` bytes of `in` into the CD-ROM partition from block 0; the caller announces the new
// medium after it. Throws CPhiException from the device; the caller holds the drive's lock.
std::optional<IsoStop> WriteIsoBlocks(device::CPhiToken& token, std::istream& in, std::uint64_t size,
                                      const ByteProgress& progress);

// Reads the CD-ROM partition `cdLetter` back and compares it with the first `size` bytes of `file`.
std::optional<IsoStop> VerifyCd(platform::Host& host, char cdLetter, const std::string& file,
                                std::uint64_t size, const ByteProgress& progress);

}  // namespace vivev::cli
