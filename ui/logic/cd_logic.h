#pragma once
// Decisions of the CD-ROM page: the size control's steps, the ISO chunk plan and size check, and
// which message each outcome of the administrator check shows.

#include <cstdint>
#include <optional>
#include <string>

#include "phi/storage/block_sizes.h"
#include "smartcard/admin_check.h"

namespace vivev::ui {

// The CD size in MiB chosen with the up-down control.
inline constexpr std::int32_t kCdSizeMinMiB = 128;
inline constexpr std::int32_t kCdSizeMaxMiB = 8192;
inline constexpr std::int32_t kCdSizeStepMiB = 128;

// One click of the control: any positive delta is one step up, any negative one step down,
// always kept inside the limits.
std::int32_t StepCdSize(std::int32_t current, std::int32_t delta);

// MiB to the 512-byte sectors the resize call takes.
std::uint32_t CdSizeMiBToSectors(std::int32_t mib);

// ISO images are read in 64 KiB pieces and written as whole CD-ROM blocks, one piece per call.
inline constexpr std::uint32_t kIsoChunkBytes = 65536;
inline constexpr std::uint32_t kCdBlockBytes = phi::storage::kCdBlockSize;
inline constexpr std::uint32_t kBlocksPerChunk = kIsoChunkBytes / kCdBlockBytes;
inline constexpr std::uint32_t kSectorsPerCdBlock = phi::storage::kSectorsPerCdBlock;
static_assert(kIsoChunkBytes % kCdBlockBytes == 0, "a piece is whole blocks");
static_assert(kBlocksPerChunk <= PHI_CD_MAX_BLOCKS_PER_WRITE, "one piece fits one block write");

struct IsoChunk {
    std::uint64_t fileOffset = 0;
    std::uint32_t byteCount = 0;   // bytes read from the file; the rest of the last block is zero
    std::uint32_t startBlock = 0;  // first 2048-byte block written by this call
    std::uint32_t blockCount = 0;  // blocks written by this call (1..32)
};

// Blocks needed for `bytes`, the last one padded; never wraps, whatever the size.
constexpr std::uint64_t CdBlocksFor(std::uint64_t bytes) {
    return bytes / kCdBlockBytes + (bytes % kCdBlockBytes != 0 ? 1 : 0);
}

class IsoChunkPlan {
public:
    // The largest image a plan covers: every block number must fit the 32-bit block address.
    static constexpr std::uint64_t kMaxFileSize = (std::uint64_t{1} << 32) * kCdBlockBytes;

    // Throws std::length_error for a size it cannot plan (beyond kMaxFileSize).
    explicit IsoChunkPlan(std::uint64_t fileSize);

    std::uint64_t fileSize() const { return fileSize_; }
    std::uint64_t chunkCount() const {
        return fileSize_ / kIsoChunkBytes + (fileSize_ % kIsoChunkBytes != 0 ? 1 : 0);
    }
    // Chunk `index` (< chunkCount()).
    IsoChunk chunk(std::uint64_t index) const;
    // 2048-byte blocks of the whole image, the last one padded.
    std::uint64_t totalBlocks() const { return CdBlocksFor(fileSize_); }

private:
    std::uint64_t fileSize_;
};

// True when every block of the image lies inside a CD-ROM partition of `cdSectors` 512-byte
// sectors. The whole 64-bit size counts, so no image is cut or wrapped.
bool IsoFitsCd(std::uint64_t fileSize, std::uint32_t cdSectors);

// "Записано 42 %, 3.1 Мб/с" for the progress display.
std::string IsoProgressText(std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds);
int IsoProgressPercent(std::uint64_t bytesDone, std::uint64_t bytesTotal);

// How often a progress display is redrawn while an image is written: often enough for the eye,
// seldom enough that drawing costs the transfer nothing (a 64 KiB run takes well under this).
inline constexpr double kProgressRedrawSeconds = 0.05;

// When to redraw a progress display: at the first report, at the last one, and in between once
// `intervalSeconds` have passed since the last redraw.
class ProgressPace {
public:
    explicit ProgressPace(double intervalSeconds = kProgressRedrawSeconds) : interval_(intervalSeconds) {}

    // True when the report of `bytesDone` at `seconds` since the start should be drawn.
    bool Due(double seconds, std::uint64_t bytesDone, std::uint64_t bytesTotal);

private:
    double interval_;
    bool drawn_ = false;
    double lastDrawn_ = 0;
};

// The two operations that need the administrator PIN.
enum class CdOperation { LoadIso, ResizeCd };

// How the administrator check ended (the smart-card side's own outcome).
using AdminOutcome = smartcard::AdminCheckOutcome;

// The message id shown for an outcome, or nothing for Ok and Cancelled.
std::optional<std::uint32_t> AdminOutcomeMessage(AdminOutcome outcome, CdOperation operation);

}  // namespace vivev::ui
