// The backing file stays sparse where the flash holds zeros (Linux: hole punching).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "tests/unit/sim_firmware/token_helpers.h"

namespace vivev::sim {
namespace {

using namespace proto;
using testing::send;
using Bytes = std::vector<std::uint8_t>;

// Byte i is base + 7i + i/512, truncated to a byte. 7 × 512 = 3584 is a multiple of 256, so
// without the i/512 term every sector would repeat; with it, byte 512 is base + 1 instead of base.
Bytes pattern(std::size_t n, std::uint8_t base) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(base + i * 7 + i / 512);
    }
    return b;
}

class SparseStorageTest : public ::testing::Test {
protected:
    VirtualToken token;
};

// Sixteen 1 MiB writes fill sectors 0 to 32767 of unit 0, rangeClear zeroes them again, and a 1
// MiB write of zeros lands at sector 40000. st_blocks counts 512-byte units, so staying under 2048
// of them means neither the cleared range nor the zero write kept storage, while the file length
// still exceeds 8 GiB.
TEST_F(SparseStorageTest, LargeZeroAreasStaySparse) {
    const Bytes chunk = pattern(1024 * 1024, 1);
    for (std::uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(send(token, 0, cmd::write10(i * 2048, 2048), 0, chunk).status, scsi_status::kGood);
    }
    ASSERT_EQ(send(token, 0, cmd::rangeClear(0, 0, 16 * 2048)).status, scsi_status::kGood);
    const Bytes zeros(1024 * 1024, 0);
    ASSERT_EQ(send(token, 0, cmd::write10(40000, 2048), 0, zeros).status, scsi_status::kGood);
    struct stat st {};
    ASSERT_EQ(::stat(token.backingPath().c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1024 * 1024) << "16 MiB written, cleared: the file keeps no blocks for it";
    EXPECT_GT(st.st_size, 8ll * 1024 * 1024 * 1024);
}

}  // namespace
}  // namespace vivev::sim
