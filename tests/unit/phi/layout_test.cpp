/*
 * Checks the host's layout lookup against the simulated firmware's lookup for every device type
 * from 0 to 255 in both families. It then spot-checks types that the host table must not know. For
 * each type, both lookups must find a layout or both must miss. Found layouts must agree on the
 * unit count and on the cdRom, otherDisk and mainDisk roles.
 */
#include <gtest/gtest.h>

#include "phi/layout.h"
#include "sim/firmware/layout.h"

namespace vivev::phi {
namespace {

// The host's table and the virtual firmware's are written independently; every type of both
// families must give the same roles, so drift between them shows here.
TEST(LayoutTable, HostAgreesWithTheFirmwareForEveryType) {
    // Counts the types both tables know, so two empty tables, which would trivially agree, still
    // fail the final check.
    int known = 0;
    for (const bool newFamily : {true, false}) {
        const auto family = newFamily ? sim::Family::New : sim::Family::Older;
        for (int type = 0; type <= 255; ++type) {
            SCOPED_TRACE(::testing::Message() << "type " << type << (newFamily ? " new" : " older"));
            const auto host = lookupLayout(type, newFamily);
            const auto firmware = sim::lookupLayout(family, static_cast<std::uint8_t>(type));
            // ASSERT ends the whole test on the first mismatch, so the dereferences below only run
            // when both sides found a layout.
            ASSERT_EQ(host.has_value(), firmware.has_value());
            if (!host) {
                continue;
            }
            ++known;
            EXPECT_EQ(host->units, firmware->units);
            EXPECT_EQ(host->cdRom, firmware->cdRom);
            EXPECT_EQ(host->otherDisk, firmware->otherDisk);
            EXPECT_EQ(host->mainDisk, firmware->mainDisk);
        }
    }
    EXPECT_GT(known, 0);
}

// Each pair is a type and a family flag (true for the new family); the host lookup must report no
// layout for that combination.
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
        // The message prints the type and flag, because a failing pair is otherwise anonymous
        // inside the loop.
        EXPECT_FALSE(lookupLayout(type, newFamily).has_value()) << type << " " << newFamily;
    }
}

}  // namespace
}  // namespace vivev::phi
