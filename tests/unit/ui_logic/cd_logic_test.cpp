#include "ui/logic/cd_logic.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <vector>

#include "device/string_table.h"
#include "smartcard/keplet.h"

namespace vivev::ui {
namespace {

TEST(CdSizeStepTest, StepsOf128InsideTheLimits) {
    struct Case {
        std::int32_t current, delta, next;
    };
    const std::vector<Case> cases = {
        {128, 1, 256},   {256, -1, 128}, {128, -1, 128},   {8192, 1, 8192},
        {8064, 5, 8192}, {256, 0, 256},  {8192, -3, 8064},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepCdSize(c.current, c.delta), c.next) << c.current << " " << c.delta;
    }
    EXPECT_EQ(CdSizeMiBToSectors(128), 262144u);
    EXPECT_EQ(CdSizeMiBToSectors(8192), 16777216u);
}

struct PlanCase {
    std::uint64_t size;
    std::vector<IsoChunk> chunks;
};

TEST(IsoChunkPlanTest, SixtyFourKiBPiecesWithPaddedTail) {
    const std::vector<PlanCase> cases = {
        {0, {}},
        {65536, {{0, 65536, 0, 32}}},
        {3 * 65536, {{0, 65536, 0, 32}, {65536, 65536, 32, 32}, {131072, 65536, 64, 32}}},
        // 4464 bytes left: 3 blocks, the last one padded with zeros.
        {70000, {{0, 65536, 0, 32}, {65536, 4464, 32, 3}}},
        {65536 + 1, {{0, 65536, 0, 32}, {65536, 1, 32, 1}}},
    };
    for (const auto& c : cases) {
        const IsoChunkPlan plan(c.size);
        ASSERT_EQ(plan.chunkCount(), c.chunks.size()) << c.size;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const IsoChunk got = plan.chunk(i);
            EXPECT_EQ(got.fileOffset, c.chunks[i].fileOffset) << c.size << " #" << i;
            EXPECT_EQ(got.byteCount, c.chunks[i].byteCount) << c.size << " #" << i;
            EXPECT_EQ(got.startBlock, c.chunks[i].startBlock) << c.size << " #" << i;
            EXPECT_EQ(got.blockCount, c.chunks[i].blockCount) << c.size << " #" << i;
        }
    }
}

// The size of a pipe or device read by tellg() is -1: it must neither wrap to "nothing to write"
// nor be planned at all.
TEST(IsoChunkPlanTest, SizesNearTheTopNeverWrap) {
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(IsoChunkPlan{kHuge}, std::length_error);
    EXPECT_THROW(IsoChunkPlan{IsoChunkPlan::kMaxFileSize + 1}, std::length_error);
    EXPECT_EQ(IsoChunkPlan(IsoChunkPlan::kMaxFileSize).totalBlocks(), std::uint64_t{1} << 32);
    EXPECT_EQ(CdBlocksFor(kHuge), kHuge / 2048 + 1);
    EXPECT_FALSE(IsoFitsCd(kHuge, 0xFFFFFFFFu));
}

TEST(IsoFitsCdTest, RefusesEveryImageLargerThanThePartition) {
    constexpr std::uint64_t kMiB = 1048576;
    constexpr std::uint32_t k100MiBSectors = 100 * 2048;
    struct Case {
        std::uint64_t size;
        std::uint32_t cdSectors;
        bool fits;
    };
    const std::vector<Case> cases = {
        {0, 0, true},
        {100 * kMiB, k100MiBSectors, true},
        {100 * kMiB + 1, k100MiBSectors, false},         // one more block than there is room for
        {100 * kMiB + kMiB / 2, k100MiBSectors, false},  // half a MiB over still does not fit
        {2048 * 3 + 1, 16, true},                        // 4 blocks of a partition of 16 sectors
        {2048 * 4 + 1, 16, false},
        // Sizes whose low 32 bits look small must not pass.
        {(std::uint64_t{1} << 32) + 2048, k100MiBSectors, false},
        {(std::uint64_t{1} << 42), 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsoFitsCd(c.size, c.cdSectors), c.fits) << c.size << " on " << c.cdSectors;
    }
}

TEST(IsoProgressTest, PercentAndRate) {
    EXPECT_EQ(IsoProgressText(1048576, 2097152, 1.0), "Записано 50 %, 1.0 Мб/с");
    EXPECT_EQ(IsoProgressPercent(0, 0), 100);
    EXPECT_EQ(IsoProgressText(0, 10, 0.0), "Записано 0 %, 0.0 Мб/с");
}

TEST(IsoProgressTest, RedrawsAtTheStartTheEndAndOncePerInterval) {
    struct Report {
        double seconds;
        std::uint64_t done;
        bool drawn;
    };
    // A 1000-byte image reported every 10 ms, redrawn at most every 50 ms.
    const std::vector<Report> reports = {
        {0.000, 0, true},   {0.010, 100, false}, {0.049, 200, false},
        {0.050, 300, true}, {0.060, 400, false}, {0.099, 500, false},
        {0.101, 600, true}, {0.110, 700, false}, {0.120, 1000, true},  // the last report is always drawn
    };
    ProgressPace pace(0.05);
    for (const Report& r : reports) {
        EXPECT_EQ(pace.Due(r.seconds, r.done, 1000), r.drawn) << r.seconds;
    }
    // The first report is drawn even when it comes late, and an empty image is drawn once done.
    ProgressPace late(0.05);
    EXPECT_TRUE(late.Due(3.0, 10, 1000));
    ProgressPace empty;
    EXPECT_TRUE(empty.Due(0.0, 0, 0));
}

TEST(AdminOutcomeTest, EachOutcomeShowsItsMessage) {
    struct Case {
        AdminOutcome outcome;
        CdOperation operation;
        std::optional<std::uint32_t> id;
    };
    const std::vector<Case> cases = {
        {AdminOutcome::Ok, CdOperation::LoadIso, std::nullopt},
        {AdminOutcome::Cancelled, CdOperation::ResizeCd, std::nullopt},
        {AdminOutcome::MoreThanOneToken, CdOperation::LoadIso, device::IDS_MORE_THAN_ONE_TOKEN},
        {AdminOutcome::NoToken, CdOperation::LoadIso, device::IDS_LOAD_ISO_NOT_SUPPORTED},
        {AdminOutcome::NoToken, CdOperation::ResizeCd, device::IDS_RESIZE_NOT_SUPPORTED},
        {AdminOutcome::EmptyPin, CdOperation::LoadIso, device::IDS_PIN_EMPTY},
        {AdminOutcome::WrongPin, CdOperation::ResizeCd, device::IDS_PIN_WRONG},
        {AdminOutcome::Blocked, CdOperation::LoadIso, device::IDS_PIN_BLOCKED},
        {AdminOutcome::UnknownError, CdOperation::LoadIso, device::IDS_PIN_UNKNOWN_ERROR},
        {AdminOutcome::NoSmartCardService, CdOperation::LoadIso, device::IDS_NO_SMARTCARD_SERVICE},
        {AdminOutcome::NoSmartCardService, CdOperation::ResizeCd, device::IDS_NO_SMARTCARD_SERVICE},
        // No PIN was asked or the card never refused it: a resize shows its handler's 284.
        {AdminOutcome::ReaderListFailed, CdOperation::ResizeCd, device::IDS_CD_SIZE_TOO_LARGE},
        {AdminOutcome::LoginFailed, CdOperation::ResizeCd, device::IDS_CD_SIZE_TOO_LARGE},
        {AdminOutcome::ReaderListFailed, CdOperation::LoadIso, device::IDS_NO_SMARTCARD_SERVICE},
        {AdminOutcome::LoginFailed, CdOperation::LoadIso, device::IDS_PIN_UNKNOWN_ERROR},
        {AdminOutcome::CardReset, CdOperation::LoadIso, device::IDS_CARD_RESET},
        {AdminOutcome::CardReset, CdOperation::ResizeCd, device::IDS_CARD_RESET},
        {AdminOutcome::PinTooLong, CdOperation::LoadIso, device::IDS_PIN_TOO_LONG},
        {AdminOutcome::PinNotEncodable, CdOperation::ResizeCd, device::IDS_PIN_NOT_ENCODABLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AdminOutcomeMessage(c.outcome, c.operation), c.id) << static_cast<int>(c.outcome);
    }
    // Only the listing and the login itself can fail with no PIN refused: never 288 for a resize.
    for (int o = 0; o <= static_cast<int>(AdminOutcome::PinNotEncodable); ++o) {
        const auto outcome = static_cast<AdminOutcome>(o);
        if (outcome != AdminOutcome::UnknownError) {
            EXPECT_NE(AdminOutcomeMessage(outcome, CdOperation::ResizeCd),
                      std::optional<std::uint32_t>(device::IDS_PIN_UNKNOWN_ERROR))
                << o;
        }
    }
}

TEST(AdminOutcomeTest, TooLongPinTextNamesTheCardsLimit) {
    EXPECT_NE(device::LoadString(device::IDS_PIN_TOO_LONG).find(std::to_string(smartcard::kMaxPinBytes)),
              std::string::npos);
}

}  // namespace
}  // namespace vivev::ui
