/*
 * Checks status-word handling in the IAppError family. GetStatusWord takes the word from the tail
 * of an answer. CheckStatusWord returns 0 on acceptance and otherwise throws with a normalised
 * code, where 0xFFFF means unknown. Each subclass may first pre-map its own words onto the shared
 * table, so a single word can end differently per policy.
 */
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "fake_senders.h"
#include "libapdu/app_error.h"

namespace libapdu {
namespace {

using testing::ThrownCode;

struct SwCase {
    const char* policy;
    std::uint16_t sw;
    std::uint16_t thrown;  // 0: accepted
};

// Maps a case's policy key to a fresh policy object. An unknown key throws invalid_argument, which
// ThrownCode does not catch, so a typo fails the test loudly.
std::unique_ptr<IAppError> MakePolicy(const std::string& name) {
    if (name == "base")
        return std::make_unique<IAppError>();
    if (name == "tolvar")
        return std::make_unique<CErrorTolvar>();
    if (name == "olm")
        return std::make_unique<CErrorOlm>();
    if (name == "zant")
        return std::make_unique<CErrorZant>();
    if (name == "java")
        return std::make_unique<CErrorJava>();
    if (name == "palix")
        return std::make_unique<CErrorPalix>();
    if (name == "gost")
        return std::make_unique<CErrorGost>();
    if (name == "datastore")
        return std::make_unique<CErrorDataStore>();
    throw std::invalid_argument(name);
}

class StatusWordTest : public ::testing::TestWithParam<SwCase> {};

TEST_P(StatusWordTest, NormalisesAndDecides) {
    const SwCase& c = GetParam();
    auto policy = MakePolicy(c.policy);
    // Preset to 0xDEAD so the check can tell that an accepting CheckStatusWord really wrote 0.
    std::uint16_t result = 0xDEAD;
    const std::uint16_t thrown = ThrownCode([&] { result = policy->CheckStatusWord(c.sw); });
    EXPECT_EQ(thrown, c.thrown) << c.policy << " " << std::hex << c.sw;
    if (c.thrown == 0) {
        EXPECT_EQ(result, 0);
    }
}

// Expected 0 means accepted. For example, 6284 becomes 6281 and 63C2 becomes 6300, while 9F10,
// 0000 and 6BFF are unknown (0xFFFF). In the family rows, tolvar turns 6B00 into 6400, whereas
// base gives 6B00 for the same word. Gost refuses 6D00 as unknown, while base maps it to 6B00.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusWordTest,
    ::testing::Values(
        // Success, including "more data".
        SwCase{"base", 0x9000, 0}, SwCase{"base", 0x9012, 0}, SwCase{"base", 0x6110, 0},
        SwCase{"base", 0x9F10, 0xFFFF}, SwCase{"base", 0x0000, 0xFFFF},
        // Warnings.
        SwCase{"base", 0x6200, 0x6200}, SwCase{"base", 0x6281, 0x6281}, SwCase{"base", 0x6282, 0x6282},
        SwCase{"base", 0x6284, 0x6281}, SwCase{"base", 0x6285, 0x6283}, SwCase{"base", 0x6286, 0x6286},
        SwCase{"base", 0x62A0, 0x6200},
        // Wrong PIN with tries left, and 6381 through 6A84 to 6400.
        SwCase{"base", 0x63C2, 0x6300}, SwCase{"base", 0x63C0, 0x6300}, SwCase{"base", 0x6300, 0x6300},
        SwCase{"base", 0x6381, 0x6400}, SwCase{"base", 0x6501, 0x6400}, SwCase{"base", 0x6600, 0x6900},
        SwCase{"base", 0x6700, 0x6B00}, SwCase{"base", 0x6982, 0x6900}, SwCase{"base", 0x6981, 0x6283},
        SwCase{"base", 0x6983, 0x6983}, SwCase{"base", 0x6986, 0x6A82}, SwCase{"base", 0x6A80, 0x6B00},
        SwCase{"base", 0x6A82, 0x6A82}, SwCase{"base", 0x6A83, 0x6A82}, SwCase{"base", 0x6A84, 0x6400},
        SwCase{"base", 0x6A86, 0x6B00}, SwCase{"base", 0x6A88, 0x6A82}, SwCase{"base", 0x6A89, 0x6A89},
        SwCase{"base", 0x6A8A, 0x6A89}, SwCase{"base", 0x6B00, 0x6B00}, SwCase{"base", 0x6C08, 0x6B00},
        SwCase{"base", 0x6D00, 0x6B00}, SwCase{"base", 0x6F42, 0x6F00}, SwCase{"base", 0x6Bff, 0xFFFF},
        // Family pre-maps.
        SwCase{"tolvar", 0x6B00, 0x6400}, SwCase{"tolvar", 0x63C2, 0x6300}, SwCase{"tolvar", 0x9000, 0},
        SwCase{"zant", 0x6F86, 0x6A82}, SwCase{"zant", 0x9850, 0x6F00}, SwCase{"java", 0x6701, 0x6283},
        SwCase{"java", 0x6705, 0x6300}, SwCase{"java", 0x6735, 0x6400}, SwCase{"java", 0x6750, 0x6F00},
        SwCase{"java", 0x6700, 0x6B00}, SwCase{"palix", 0x6707, 0x6A82}, SwCase{"gost", 0x6DA4, 0x6983},
        SwCase{"gost", 0x6E06, 0x6400}, SwCase{"gost", 0x6D00, 0xFFFF}, SwCase{"datastore", 0x6704, 0x6983},
        SwCase{"datastore", 0x6703, 0x6300}, SwCase{"datastore", 0x6F00, 0x6400}));

// The base policy reads the last two bytes with the high byte first. Fewer than two bytes gives 0,
// which CheckStatusWord treats as unknown.
TEST(StatusWord, ReadsTheLastTwoBytes) {
    IAppError base;
    EXPECT_EQ(base.GetStatusWord({0x01, 0x02, 0x63, 0xC2}), 0x63C2);
    EXPECT_EQ(base.GetStatusWord({0x90}), 0);
    EXPECT_EQ(base.GetStatusWord({}), 0);
    // A one-byte answer carries no status word and is refused as unknown.
    EXPECT_EQ(ThrownCode([&] { base.CheckStatusWord(base.GetStatusWord({0x90})); }), 0xFFFF);
}

// The olm policy swaps the byte order: the last byte is the high one and the byte before it the
// low one, so AA 00 90 reads as 0x9000.
TEST(StatusWord, OlmCardSendsTheLowByteFirst) {
    CErrorOlm olm;
    EXPECT_EQ(olm.GetStatusWord({0xAA, 0x00, 0x90}), 0x9000);
    EXPECT_EQ(olm.GetStatusWord({0x90}), 0);
}

TEST(StatusWord, ExceptionCarriesLibraryBase) {
    CErrorTolvar policy;
    try {
        policy.CheckStatusWord(0x63C1);
        FAIL() << "no exception";
    } catch (const CAException& e) {
        // The full code keeps the normalised 0x6300 in its low half under a fixed upper half.
        EXPECT_EQ(e.code, 0x86E06300u);
        EXPECT_EQ(e.buildDate, "Mar  1 2013");
    }
}

}  // namespace
}  // namespace libapdu
