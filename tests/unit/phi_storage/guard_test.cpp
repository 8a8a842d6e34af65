// The storage entry points under allocation failure: whichever allocation fails, the entry point
// returns a result code and no exception crosses the C boundary. This binary replaces the global
// allocation functions so that a test can make the n-th allocation of its own thread throw.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phi/failure.h"
#include "tests/unit/phi_storage/storage_fixture.h"

namespace {

// Allocations of this thread left before one throws; negative: none throws. Only the thread that
// armed it counts, so helper threads of the simulated machine are left alone.
thread_local long tAllowance = -1;
thread_local long tCount = 0;
thread_local bool tFired = false;

void* allocate(std::size_t n) {
    if (tAllowance >= 0) {
        ++tCount;
        if (tAllowance-- == 0) {
            tFired = true;
            throw std::bad_alloc();  // one failure, as a real shortage would end a single request
        }
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vivev::phi::testing {
namespace {

// Makes allocation `n` (from 0) of the call throw; returns the call's result, or nullopt when the
// call let an exception out.
template <typename Call>
std::optional<std::int32_t> withFailingAllocation(long n, Call&& call) {
    tCount = 0;
    tFired = false;
    tAllowance = n;
    std::optional<std::int32_t> result;
    try {
        result = call();
    } catch (...) {
    }
    tAllowance = -1;
    return result;
}

// Allocations a successful call makes.
template <typename Call>
long allocationsOf(Call&& call) {
    tCount = 0;
    tAllowance = 1L << 40;
    const auto r = call();
    tAllowance = -1;
    EXPECT_EQ(r, PHI_OK);
    return tCount;
}

// The first 48 allocations and 48 more spread over the rest of one successful call.
std::vector<long> failurePoints(long total) {
    std::vector<long> points;
    for (long n = 0; n < total; n += n < 48 ? 1 : std::max(1L, (total - 48) / 48)) {
        points.push_back(n);
    }
    return points;
}

struct EntryCase {
    const char* name;
    std::int32_t guardCode;  // what the entry point returns for an unexpected exception
    std::function<std::int32_t(char cd, char disk)> call;
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c) {
    return os << c.name;
}

class AllocationFailure : public StorageTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(AllocationFailure, BecomesTheEntryPointsCode) {
    vsim::TokenModel m;
    m.flashSectors = 128 * kMiB;
    m.cdSectors = 16 * kMiB;
    plug(std::move(m));
    const auto& c = GetParam();
    const char cd = cdLetter();
    const char disk = diskLetter();
    const long total = allocationsOf([&] { return c.call(cd, disk); });
    ASSERT_GT(total, 0);

    bool guardSeen = false;
    for (const long n : failurePoints(total)) {
        const auto r = withFailingAllocation(n, [&] { return c.call(cd, disk); });
        ASSERT_TRUE(r.has_value()) << "an exception left the entry point at allocation " << n;
        if (std::getenv("GUARD_TRACE")) {
            const auto probe = c.call(cd, disk);
            std::fprintf(stderr, "n=%ld fired=%d r=%d next=%d\n", n, tFired, *r, probe);
        }
        if (tFired && *r == c.guardCode) {
            guardSeen = true;
        }
    }
    EXPECT_TRUE(guardSeen) << "no failed allocation ended with code " << c.guardCode;
    // Nothing is left half-held (a locked volume, an open handle): the next call works.
    const auto after = c.call(cd, disk);
    const auto* step = lastFailedStep(std::string("Phi_") + c.name);
    EXPECT_EQ(after, PHI_OK) << (step ? step->step + " " + std::to_string(step->stepResult) : "");
}

const std::vector<std::uint8_t> kBlocks(2 * PHI_CD_BLOCK_SIZE, 0x5A);

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, AllocationFailure,
    ::testing::Values(EntryCase{"FormatPartition", PHI_PARTITION_FAILED,
                                [](char, char disk) {
                                    // Longer than any short-string buffer, so the label copy allocates.
                                    constexpr std::string_view label = "A LABEL LONGER THAN A SHORT STRING";
                                    return Phi_FormatPartition(disk, label.data(),
                                                               static_cast<std::uint32_t>(label.size()));
                                }},
                      EntryCase{"ResizeCDPartition", PHI_PARTITION_FAILED,
                                [](char cd, char) { return Phi_ResizeCDPartition(cd, 32 * kMiB); }},
                      EntryCase{"WriteBlockCDROM", PHI_WRITE_FAILED,
                                [](char cd, char) { return Phi_WriteBlockCDROM(cd, 0, 2, kBlocks.data()); }},
                      EntryCase{"SetDevice_MediaChanged", PHI_INFO_FAILED,
                                [](char cd, char) { return Phi_SetDevice_MediaChanged(cd); }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vivev::phi::testing
