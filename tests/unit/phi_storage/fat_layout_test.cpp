/*
 * Checks chooseFatType and computeLayout on fixed sizes: which FAT type each unit size gets,
 * concrete geometry for one and two GiB units, FAT32 reserved-region sizing across alignment
 * units, refusal of a zero alignment unit and of units that are too small, and how the flash
 * geometry byte sets or limits the cluster size. Each computeLayout call passes total sectors,
 * alignment unit and flash geometry byte, in that order, and fills a FatLayout when it returns Ok.
 */
#include "phi/storage/fat_layout.h"

#include <gtest/gtest.h>

namespace vivev::phi::storage {
namespace {

// A unit size and the FAT type it must get.
struct TypeCase {
    std::uint32_t total;
    FatType type;
};

class FatTypeChoice : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FatTypeChoice, BoundariesPickTheType) {
    EXPECT_EQ(chooseFatType(GetParam().total), GetParam().type);
    FatLayout l;
    // computeLayout must agree with chooseFatType for the same size.
    ASSERT_EQ(computeLayout({GetParam().total, 2048, 0}, l), LayoutStatus::Ok);
    EXPECT_EQ(l.type, GetParam().type);
    // Every layout's cluster count must lie in its type's range, or readers mistake the type.
    switch (l.type) {
        case FatType::Fat12:
            EXPECT_LT(l.clusters, kFat12ClusterLimit);
            break;
        case FatType::Fat16:
            EXPECT_GE(l.clusters, kFat12ClusterLimit);
            EXPECT_LT(l.clusters, kFat16ClusterLimit);
            break;
        case FatType::Fat32:
            EXPECT_GE(l.clusters, kFat16ClusterLimit);
            break;
    }
}

// Each pair straddles a type boundary: 32679/32680 for FAT12/FAT16 and 4194303/4194304 for
// FAT16/FAT32.
INSTANTIATE_TEST_SUITE_P(Sizes, FatTypeChoice,
                         ::testing::Values(TypeCase{32679, FatType::Fat12}, TypeCase{32680, FatType::Fat16},
                                           TypeCase{4194303, FatType::Fat16},
                                           TypeCase{4194304, FatType::Fat32}));

// The 1 GiB unit keeps 32 sectors before the partition (2097152 − 2097120) and uses 16 heads,
// 64-sector clusters, 129 sectors per FAT and 6 reserved sectors; 328 is where the root directory
// ends, counted as rootStart counts.
TEST(FatLayout, OneGibibyteIsFat16WithAlignedDataArea) {
    FatLayout l;
    ASSERT_EQ(computeLayout({2097152, 2048, 0}, l), LayoutStatus::Ok);
    EXPECT_EQ(l.type, FatType::Fat16);
    EXPECT_EQ(l.chs.heads, 16u);
    EXPECT_EQ(l.partitionSectors, 2097120u);
    EXPECT_EQ(l.sectorsPerCluster, 64u);
    EXPECT_EQ(l.fatSectors, 129u);
    EXPECT_EQ(l.reservedSectors, 6u);
    EXPECT_EQ(l.rootStart() + l.rootSectors, 328u);
}

TEST(FatLayout, TwoGibibytesIsFat32) {
    FatLayout l;
    ASSERT_EQ(computeLayout({4194304, 2048, 0}, l), LayoutStatus::Ok);
    EXPECT_EQ(l.type, FatType::Fat32);
    // Partition start 8064 plus 4186240 sectors ends exactly at 4194304, the unit's end.
    EXPECT_EQ(l.partitionStart, 8064u);
    EXPECT_EQ(l.partitionSectors, 4186240u);
    EXPECT_EQ(l.sectorsPerCluster, 8u);
    EXPECT_EQ(l.fatSectors, 4088u);
}

// The reserved region must hold the boot region and its backup (16 sectors) and keep every cluster
// after the root's aligned to the unit, whatever the unit is.
class Fat32Alignment : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Fat32Alignment, ReservedRegionHoldsBootAndBackupAndClustersStayAligned) {
    const std::uint32_t a = GetParam();
    FatLayout l;
    // Every alignment unit is tried on the same 8 GiB unit.
    ASSERT_EQ(computeLayout({4194304 * 2, a, 0}, l), LayoutStatus::Ok);
    EXPECT_GE(l.reservedSectors, kFat32MinReserved);
    // The reserved count is stored in a 16-bit field, so it may not exceed 0xFFFF even with the
    // 32768-sector unit.
    EXPECT_LE(l.reservedSectors, 0xFFFFu);
    // rootStart plus one cluster is the start of the cluster after the root's, which must land on
    // a multiple of the unit.
    EXPECT_EQ((l.rootStart() + l.sectorsPerCluster) % a, 0u);
    // Each FAT sector holds 128 four-byte entries, and the FAT needs one entry for every cluster
    // plus the two reserved entries at its head.
    EXPECT_GE(static_cast<std::uint64_t>(l.fatSectors) * 128, std::uint64_t{l.clusters} + 2);
}

// The units run from a single sector through the non-power-of-two 3000 up to 32768.
INSTANTIATE_TEST_SUITE_P(Units, Fat32Alignment, ::testing::Values(1u, 8u, 64u, 2048u, 3000u, 8192u, 32768u));

TEST(FatLayout, AlignmentUnitZeroIsRefused) {
    FatLayout l;
    EXPECT_EQ(computeLayout({4194304, 0, 0}, l), LayoutStatus::BadAlignment);
}

TEST(FatLayout, UnitTooSmallForAnyFileSystemIsRefused) {
    FatLayout l;
    // 60 sectors and zero sectors are refused as too small, while 100 sectors still give a layout.
    EXPECT_EQ(computeLayout({60, 2048, 0}, l), LayoutStatus::TooSmall);
    EXPECT_EQ(computeLayout({0, 2048, 0}, l), LayoutStatus::TooSmall);
    EXPECT_EQ(computeLayout({100, 2048, 0}, l), LayoutStatus::Ok);
}

struct FlashCase {
    std::uint8_t byte;
    std::uint32_t sectors;
};

class FlashCluster : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashCluster, BaseByLowNibbleDividedByHighNibble) {
    EXPECT_EQ(flashClusterSectors(GetParam().byte), GetParam().sectors);
}

// These cases pin the mapping from geometry byte to cluster sectors that later tests rely on, such
// as 0x48 giving 128.
INSTANTIATE_TEST_SUITE_P(Bytes, FlashCluster,
                         ::testing::Values(FlashCase{0x00, 4}, FlashCase{0x08, 32}, FlashCase{0x48, 128},
                                           FlashCase{0x51, 16}, FlashCase{0x6D, 64}, FlashCase{0x7D, 128},
                                           FlashCase{0xF4, 64}, FlashCase{0x3F, 4}));

TEST(FatLayout, FlashClusterSizeWinsWhenLarger) {
    FatLayout l;
    // On an 8 GiB unit the flash byte's 64 sectors become the cluster size.
    ASSERT_EQ(computeLayout({16777216, 2048, 0x44}, l), LayoutStatus::Ok);  // flash value 64
    EXPECT_EQ(l.sectorsPerCluster, 64u);
}

TEST(FatLayout, LargeFlashClusterNeverLeavesFat32WithTooFewClusters) {
    // 128-sector clusters on 2 GiB would give about 32700 clusters, which reads as FAT16.
    FatLayout l;
    // The layout must fall back to a cluster smaller than the flash byte's 128 sectors, so that
    // the cluster count stays at or above kFat16ClusterLimit.
    ASSERT_EQ(computeLayout({4194304, 2048, 0x48}, l), LayoutStatus::Ok);
    EXPECT_GE(l.clusters, kFat16ClusterLimit);
    EXPECT_LT(l.sectorsPerCluster, 128u);
}

}  // namespace
}  // namespace vivev::phi::storage
