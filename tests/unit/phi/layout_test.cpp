#include <gtest/gtest.h>

#include "phi/layout.h"

namespace vivev::phi {
namespace {

struct LayoutCase {
    int type;
    bool newFamily;
    PartitionLayout expected;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, RolesOfEachType) {
    const auto& c = GetParam();
    const auto got = lookupLayout(c.type, c.newFamily);
    ASSERT_TRUE(got.has_value()) << "type " << c.type;
    EXPECT_EQ(*got, c.expected) << "type " << c.type << (c.newFamily ? " new" : " older");
}

// {units, cdRom, otherDisk, mainDisk}
INSTANTIATE_TEST_SUITE_P(
    BothFamilies, LayoutTable,
    ::testing::Values(LayoutCase{3, true, {1, -1, -1, 0}}, LayoutCase{255, true, {1, -1, -1, 0}},
                      LayoutCase{7, true, {2, -1, 0, 1}}, LayoutCase{8, true, {1, -1, 0, 0}},
                      LayoutCase{21, true, {2, 1, 0, -1}}, LayoutCase{22, true, {2, 0, 1, -1}},
                      LayoutCase{28, true, {2, 0, 1, -1}}, LayoutCase{27, true, {3, 0, 1, 2}},
                      LayoutCase{31, true, {3, 0, 1, 2}}, LayoutCase{30, true, {1, 0, -1, -1}},
                      LayoutCase{33, true, {2, -1, 1, 0}}, LayoutCase{3, false, {1, -1, -1, 0}},
                      LayoutCase{15, false, {1, -1, -1, 0}}, LayoutCase{7, false, {2, -1, 0, 1}},
                      LayoutCase{12, false, {2, -1, 0, 1}}, LayoutCase{8, false, {1, -1, 0, 0}},
                      LayoutCase{26, false, {1, -1, 0, 0}}, LayoutCase{21, false, {2, 0, 1, -1}},
                      LayoutCase{24, false, {2, 0, 1, -1}}, LayoutCase{30, false, {1, 0, -1, -1}},
                      LayoutCase{31, false, {3, 0, 1, 2}}));

TEST(LayoutTableMisses, TypesOutsideTheFamilyTable) {
    for (const auto& [type, newFamily] : std::vector<std::pair<int, bool>>{{0, true},
                                                                           {15, true},
                                                                           {24, true},
                                                                           {26, true},
                                                                           {28, false},
                                                                           {22, false},
                                                                           {255, false},
                                                                           {33, false},
                                                                           {14, true}}) {
        EXPECT_FALSE(lookupLayout(type, newFamily).has_value()) << type << " " << newFamily;
    }
}

}  // namespace
}  // namespace vivev::phi
