/*
 * Implements the CD-ROM page's decisions, none of which touch the device. They step and convert
 * the size chosen with the up-down control, split an ISO image into 64 KiB writes and check that
 * it fits the partition. They also pace and word the progress display and pick the message for
 * each administrator-check outcome. A chunk plan is built once per image and queried for each
 * index below chunkCount(). A ProgressPace keeps state between calls, so it must be fed the
 * reports in order.
 */
#include "ui/logic/cd_logic.h"

#include <stdexcept>
#include <string>

#include <algorithm>
#include <cstdio>

#include "device/string_table.h"

namespace vivev::ui {

// StepCdSize(8192, +1) computes 8320 and clamps it to 8192. StepCdSize(200, -3) computes 72 and
// clamps it to 128. A delta of 0 returns current, clamped.
std::int32_t StepCdSize(std::int32_t current, std::int32_t delta) {
    std::int32_t next = current;
    if (delta > 0) {
        next = current + kCdSizeStepMiB;
    } else if (delta < 0) {
        next = current - kCdSizeStepMiB;
    }
    return std::clamp(next, kCdSizeMinMiB, kCdSizeMaxMiB);
}

std::uint32_t CdSizeMiBToSectors(std::int32_t mib) {
    // A MiB is 2048 sectors of 512 bytes. Clamping first bounds the product: 8192 MiB gives
    // 16,777,216 sectors, well inside 32 bits, and 128 MiB gives 262,144.
    return static_cast<std::uint32_t>(std::clamp(mib, kCdSizeMinMiB, kCdSizeMaxMiB)) * 2048u;
}

IsoChunkPlan::IsoChunkPlan(std::uint64_t fileSize) : fileSize_(fileSize) {
    if (fileSize > kMaxFileSize) {
        throw std::length_error("an image of " + std::to_string(fileSize) + " bytes cannot be planned");
    }
}

IsoChunk IsoChunkPlan::chunk(std::uint64_t index) const {
    IsoChunk c;
    c.fileOffset = index * kIsoChunkBytes;
    // The block number is index times the blocks per chunk. The file-size cap keeps it within 32
    // bits for any index below chunkCount().
    c.startBlock = static_cast<std::uint32_t>(index * kBlocksPerChunk);
    // Past the end, left is 0, which gives an empty chunk rather than a wrapped count. A
    // 100,000-byte file has chunk 1 at offset 65,536 with 34,464 bytes, which rounds up to 17
    // blocks of 2048.
    const std::uint64_t left = fileSize_ > c.fileOffset ? fileSize_ - c.fileOffset : 0;
    c.byteCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kIsoChunkBytes));
    c.blockCount = (c.byteCount + kCdBlockBytes - 1) / kCdBlockBytes;
    return c;
}

bool IsoFitsCd(std::uint64_t fileSize, std::uint32_t cdSectors) {
    // The integer division drops a partial block at the partition's end. The image's own last
    // partial block counts as a whole block.
    return CdBlocksFor(fileSize) <= cdSectors / kSectorsPerCdBlock;
}

int IsoProgressPercent(std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    // An empty image counts as complete, and this also avoids dividing by zero.
    if (bytesTotal == 0) {
        return 100;
    }
    // bytesDone is capped, so the result never exceeds 100. For example, 32,768 of 65,536 gives
    // 50.
    return static_cast<int>(std::min<std::uint64_t>(bytesDone, bytesTotal) * 100 / bytesTotal);
}

bool ProgressPace::Due(double seconds, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    // The first report and the final one, where bytesDone reaches the total, always draw. Between
    // them a report is skipped until the interval has passed. With 0.05 s, reports at 0.00, 0.03
    // and 0.06 draw the first and the third.
    if (drawn_ && bytesDone < bytesTotal && seconds - lastDrawn_ < interval_) {
        return false;
    }
    drawn_ = true;
    lastDrawn_ = seconds;
    return true;
}

std::string IsoProgressText(std::uint64_t bytesDone, std::uint64_t bytesTotal, double seconds) {
    // The rate is in MiB per second. Zero elapsed time gives 0.0 instead of a division by zero.
    const double mibPerSecond = seconds > 0 ? static_cast<double>(bytesDone) / 1048576.0 / seconds : 0.0;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", mibPerSecond);
    std::string text = device::LoadString(device::IDS_UI_ISO_PROGRESS_RATE);
    // Only the first occurrence of each key is replaced, and a key missing from the text leaves
    // the text unchanged.
    const auto replace = [&text](std::string_view key, const std::string& value) {
        if (const auto at = text.find(key); at != std::string::npos) {
            text.replace(at, key.size(), value);
        }
    };
    replace("%1", std::to_string(IsoProgressPercent(bytesDone, bytesTotal)));
    replace("%2", rate);
    return text;
}

std::optional<std::uint32_t> AdminOutcomeMessage(AdminOutcome outcome, CdOperation operation) {
    switch (outcome) {
        case AdminOutcome::Ok:
        case AdminOutcome::Cancelled:
            return std::nullopt;
        case AdminOutcome::MoreThanOneToken:
            return device::IDS_MORE_THAN_ONE_TOKEN;
        case AdminOutcome::NoToken:
            return operation == CdOperation::LoadIso ? device::IDS_LOAD_ISO_NOT_SUPPORTED
                                                     : device::IDS_RESIZE_NOT_SUPPORTED;
        case AdminOutcome::EmptyPin:
            return device::IDS_PIN_EMPTY;
        case AdminOutcome::WrongPin:
            return device::IDS_PIN_WRONG;
        case AdminOutcome::Blocked:
            return device::IDS_PIN_BLOCKED;
        case AdminOutcome::UnknownError:
            return device::IDS_PIN_UNKNOWN_ERROR;
        case AdminOutcome::NoSmartCardService:
            return device::IDS_NO_SMARTCARD_SERVICE;
        case AdminOutcome::ReaderListFailed:
            // No PIN was asked, so never the PIN-error text; a resize keeps its handler's message.
            return operation == CdOperation::ResizeCd ? device::IDS_CD_SIZE_TOO_LARGE
                                                      : device::IDS_NO_SMARTCARD_SERVICE;
        case AdminOutcome::LoginFailed:
            return operation == CdOperation::ResizeCd ? device::IDS_CD_SIZE_TOO_LARGE
                                                      : device::IDS_PIN_UNKNOWN_ERROR;
        case AdminOutcome::CardReset:
            return device::IDS_CARD_RESET;
        case AdminOutcome::PinTooLong:
            return device::IDS_PIN_TOO_LONG;
        case AdminOutcome::PinNotEncodable:
            return device::IDS_PIN_NOT_ENCODABLE;
    }
    // This is reached only by an outcome value outside the listed enumerators, since every named
    // case returns.
    return device::IDS_INTERNAL_ERROR;
}

}  // namespace vivev::ui
