// The daemon's socket protocol: fields and records survive a round trip, and malformed input of any
// kind is a WireError, never a read past the end or a huge allocation.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "sim/daemon/wire.h"

namespace vivev::sim::wire {
namespace {

// Every field gets a non-default value so a round trip that dropped or swapped a field would show
// up. Its encoding is also the buffer whose offsets WireBadDescription patches, so changing a
// field here moves those offsets. The generation's four distinct bytes would expose a byte-order
// slip.
TokenDescription SampleDescription() {
    TokenDescription d;
    d.attached = true;
    d.generation = 0x01020304;
    d.deviceDescriptor = {0x12, 0x01, 0x00, 0x02};
    d.configurationDescriptor = {0x09, 0x02};
    d.serial = "TV0000000001";
    d.vendorText = "Tessora";
    d.productText = "Vivev";
    d.currentInterface = UsbInterface::Ccid;
    // The first unit's sector count needs more than 32 bits, so the round trip only holds if
    // sectors travel at 64-bit width.
    d.units = {{0, UnitKind::Disk, 0x1'0000'0001ull, 512, 7}, {1, UnitKind::CdRom, 262144, 2048, 9}};
    d.inputReportLength = 0x0201;
    d.outputReportLength = 0x0040;
    return d;
}

// The Reader has no tags, so values come back only when read in the order they were written. From
// the expected head: u16 and wider are little-endian (0x1234 becomes 0x34, 0x12), and text is a
// 4-byte little-endian length (2) followed by its characters with no terminator.
TEST(Wire, FieldsAreLittleEndianAndReadBackInOrder) {
    Writer w;
    w.u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708ull).text("hi").bytes(Bytes{9, 8});
    const Bytes out = w.take();
    const Bytes head{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 8, 7, 6, 5, 4, 3, 2, 1, 2, 0, 0, 0, 'h', 'i'};
    // Checked first so std::equal cannot read past the end of out; only the head is compared, not
    // the trailing bytes field.
    ASSERT_GE(out.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));

    Reader r(out);
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.text(), "hi");
    EXPECT_EQ(r.bytes(), (Bytes{9, 8}));
    EXPECT_TRUE(r.atEnd());
    // Once the buffer is used up, any further read throws instead of returning a value.
    EXPECT_THROW(r.u8(), WireError);
}

// The description and the ScsiResult share one buffer, so atEnd after both reads shows each
// decoder consumes exactly its own bytes. If the first decoder took one byte too many or too few,
// the second would misread.
TEST(Wire, DescriptionAndScsiResultRoundTrip) {
    const auto d = SampleDescription();
    ScsiResult s;
    s.io = IoStatus::Ok;
    s.status = 0x02;
    s.sense = Bytes(18, 0x70);
    s.data = {1, 2, 3};
    Writer w;
    put(w, d);
    put(w, s);
    const Bytes out = w.take();

    Reader r(out);
    const auto back = getDescription(r);
    const auto scsi = getScsiResult(r);
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(back.attached, d.attached);
    EXPECT_EQ(back.generation, d.generation);
    EXPECT_EQ(back.deviceDescriptor, d.deviceDescriptor);
    EXPECT_EQ(back.configurationDescriptor, d.configurationDescriptor);
    EXPECT_EQ(back.serial, d.serial);
    EXPECT_EQ(back.vendorText, d.vendorText);
    EXPECT_EQ(back.productText, d.productText);
    EXPECT_EQ(back.currentInterface, d.currentInterface);
    ASSERT_EQ(back.units.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.units[i].number, d.units[i].number);
        EXPECT_EQ(back.units[i].kind, d.units[i].kind);
        EXPECT_EQ(back.units[i].sectors, d.units[i].sectors);
        EXPECT_EQ(back.units[i].blockSize, d.units[i].blockSize);
        EXPECT_EQ(back.units[i].mediaGeneration, d.units[i].mediaGeneration);
    }
    EXPECT_EQ(back.inputReportLength, d.inputReportLength);
    EXPECT_EQ(back.outputReportLength, d.outputReportLength);
    EXPECT_EQ(scsi.io, s.io);
    EXPECT_EQ(scsi.status, s.status);
    EXPECT_EQ(scsi.sense, s.sense);
    EXPECT_EQ(scsi.data, s.data);
}

// Every strict prefix, from empty to one byte short, must throw. This covers a cut inside a
// fixed-width field and a cut inside a length-prefixed body. The whole encoding is left to the
// round-trip test.
TEST(Wire, EveryCutOfADescriptionIsRefused) {
    Writer w;
    put(w, SampleDescription());
    const Bytes whole = w.take();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A copy of exactly n bytes, so a read past it is caught by the sanitizers too.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        Reader r(cut);
        EXPECT_THROW(getDescription(r), WireError) << "cut at " << n;
    }
}

// A field patched to a value the protocol does not have.
struct BadField {
    const char* name;
    // Offset into the encoded SampleDescription where value is copied over the existing bytes.
    std::size_t offset;  // into the encoded SampleDescription
    std::vector<std::uint8_t> value;
};

class WireBadDescription : public ::testing::TestWithParam<BadField> {};

// The ASSERT keeps the patch inside the buffer, so a stale offset fails loudly instead of writing
// out of bounds. The decoder must then throw on the single changed field.
TEST_P(WireBadDescription, IsRefused) {
    Writer w;
    put(w, SampleDescription());
    Bytes bytes = w.take();
    ASSERT_LE(GetParam().offset + GetParam().value.size(), bytes.size());
    std::copy(GetParam().value.begin(), GetParam().value.end(), bytes.begin() + GetParam().offset);
    Reader r(bytes);
    EXPECT_THROW(getDescription(r), WireError);
}

// Offsets: attached 0, generation 1, device descriptor length 5 (4 bytes) at 5..12, configuration
// length 13, its 2 bytes, serial length 19 + 12, vendor 35 + 7, product 46 + 5, interface 55, unit
// count 56, first unit's kind 61.
INSTANTIATE_TEST_SUITE_P(Fields, WireBadDescription,
                         ::testing::Values(BadField{"HugeDescriptorLength", 5, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           BadField{"UnknownInterface", 55, {2}},
                                           BadField{"TooManyUnits", 56, {33, 0, 0, 0}},
                                           BadField{"UnknownUnitKind", 61, {7}}),
                         [](const auto& p) { return std::string(p.param.name); });

// NothingPending converts back to itself, while the code one above it is refused, and so is
// kRefused.
TEST(Wire, UnknownIoStatusIsRefused) {
    EXPECT_EQ(toIoStatus(static_cast<std::uint8_t>(IoStatus::NothingPending)), IoStatus::NothingPending);
    EXPECT_THROW(toIoStatus(static_cast<std::uint8_t>(IoStatus::NothingPending) + 1), WireError);
    EXPECT_THROW(toIoStatus(kRefused), WireError);
}

// Frames over a real stream socket pair.
class WireFrames : public ::testing::Test {
protected:
    // fds_[0] is the sending end and fds_[1] the receiving end of a connected stream pair.
    WireFrames() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0); }
    // Descriptors a test already closed are set to -1 and skipped, so none is closed twice.
    ~WireFrames() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Writes bytes with no framing, which lets a test send malformed or partial frames. The ASSERT
    // requires the whole buffer to go in one write.
    void sendRaw(const Bytes& b) {
        ASSERT_EQ(::write(fds_[0], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Closing gives the receiver end-of-stream; the -1 keeps the destructor from closing it again.
    void closeSender() {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    int receiver() const { return fds_[1]; }

    std::array<int, 2> fds_{-1, -1};
};

// Both frames are queued before either is read, so recvFrame must split the stream by the length
// header. An empty payload must come back as an empty frame, distinct from the nullopt that only a
// close between frames gives.
TEST_F(WireFrames, AFrameArrivesWhole) {
    const Bytes payload{1, 2, 3, 4, 5};
    ASSERT_TRUE(sendFrame(fds_[0], payload));
    ASSERT_TRUE(sendFrame(fds_[0], Bytes{}));
    EXPECT_EQ(recvFrame(receiver()), payload);
    EXPECT_EQ(recvFrame(receiver()), Bytes{});
    closeSender();
    EXPECT_EQ(recvFrame(receiver()), std::nullopt);  // a clean end between frames
}

struct CutFrame {
    const char* name;
    Bytes raw;  // sent, then the sender closes
};

class WireCutFrames : public WireFrames, public ::testing::WithParamInterface<CutFrame> {};

// Unlike a close between frames, a close inside a frame must throw WireError rather than return
// nullopt.
TEST_P(WireCutFrames, AreAnError) {
    sendRaw(GetParam().raw);
    closeSender();
    EXPECT_THROW(recvFrame(receiver()), WireError);
}

// From the cases, the header is a 4-byte little-endian length: {5,0,0,0,1,2} announces five
// payload bytes but delivers two. The last two cases announce lengths above the limit and must be
// refused before any payload is read.
INSTANTIATE_TEST_SUITE_P(
    Frames, WireCutFrames,
    ::testing::Values(CutFrame{"HalfAHeader", {5, 0}}, CutFrame{"HalfAPayload", {5, 0, 0, 0, 1, 2}},
                      // Refused from the header alone: nothing of that size is allocated.
                      CutFrame{"OversizedLength", {0xFF, 0xFF, 0xFF, 0xFF, 1}},
                      CutFrame{"JustOverTheLimit", {0x01, 0x00, 0x00, 0x04}}),
    [](const auto& p) { return std::string(p.param.name); });

// With the receiving end closed, sendFrame must return false for the write.
TEST_F(WireFrames, ASendToAClosedPeerReportsFailure) {
    ::close(fds_[1]);
    fds_[1] = -1;
    EXPECT_FALSE(sendFrame(fds_[0], Bytes(1000, 1)));
}

}  // namespace
}  // namespace vivev::sim::wire
