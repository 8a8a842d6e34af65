// Report lengths from HID report descriptors: what the host would report for the token's
// descriptor, numbered reports, push/pop, and descriptors a device might send damaged.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/report_descriptor.h"

namespace {

using vivev::platform::linux_host::ReportLengthsOf;

struct Case {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    bool valid;
    std::uint16_t input;
    std::uint16_t output;
};

class ReportLengths : public ::testing::TestWithParam<Case> {};

TEST_P(ReportLengths, AreTheLargestReportPlusItsId) {
    const auto r = ReportLengthsOf(GetParam().descriptor);
    ASSERT_EQ(r.has_value(), GetParam().valid);
    if (r) {
        EXPECT_EQ(r->input, GetParam().input);
        EXPECT_EQ(r->output, GetParam().output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLengths,
    ::testing::Values(
        // 64 input bytes, 62 output bytes, unnumbered (the token's shape).
        Case{"Token",
             {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x95, 0x3E, 0x91,
              0x02, 0xC0},
             true,
             65,
             63},
        // Two numbered input reports: the longer one counts.
        Case{"Numbered",
             {0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02, 0x85, 0x02, 0x95, 0x10, 0x81, 0x02},
             true,
             17,
             0},
        // Bits round up to whole bytes.
        Case{"Bits", {0x75, 0x01, 0x95, 0x03, 0x81, 0x02}, true, 2, 0},
        // Push keeps the size and count for after the pop.
        Case{
            "PushPop", {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x20, 0x81, 0x02, 0xB4, 0x91, 0x02}, true, 33, 3},
        Case{"Empty", {}, true, 0, 0}, Case{"ItemCut", {0x75, 0x08, 0x96, 0x40}, false, 0, 0},
        Case{"PopWithoutPush", {0xB4}, false, 0, 0}, Case{"LongItemCut", {0xFE, 0x10, 0x00}, false, 0, 0},
        Case{"Overflow",
             {0x77, 0xFF, 0xFF, 0xFF, 0x7F, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x02},
             false,
             0,
             0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
