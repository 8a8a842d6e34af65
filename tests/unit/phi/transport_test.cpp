/*
 * Exercises the command transport. It covers the pass-through request layout, the framing of
 * command blocks into HID reports, HID data phases chunked by report size, open retries, failure
 * codes, access-mode gating, argument checks, sense copying and caller-owned handles. RecordingHid
 * wraps the simulated host's HID interface, and TransportTest::bindRecordingHid binds a copy of
 * the host with that wrapper in the HID slot. Tests can then count writes, reads, opens and closes
 * and inject failed or short writes. hidTarget finds the token's interface by the vendor id in its
 * path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "phi/commands.h"
#include "phi/state.h"
#include "phi/transport.h"
#include "phi_fixture.h"

namespace vivev::phi::testing {
namespace {

// Reads a little-endian 32-bit value; for example, E8 03 00 00 gives 1000. The top byte is shifted
// as uint32 because a byte of 0x80 or more shifted into bit 31 of a promoted int would overflow.
std::uint32_t le32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

using platform::ErrorCode;
using platform::Handle;

// Passes HID calls through to the simulated host, records the reports and can fail writes.
class RecordingHid final : public platform::IHid {
public:
    // Keeps only a reference, so the wrapped interface must outlive this object.
    explicit RecordingHid(platform::IHid& inner) : inner_(inner) {}

    std::vector<std::string> interfacePaths() override { return inner_.interfacePaths(); }
    ErrorCode open(std::string_view path, std::uint32_t access, std::uint32_t share, std::uint32_t flags,
                   Handle& out) override {
        // Opens and closes are counted so tests can check that every open is paired with a close.
        ++opens;
        return inner_.open(path, access, share, flags, out);
    }
    void close(Handle h) override {
        ++closes;
        inner_.close(h);
    }
    ErrorCode attributes(Handle h, platform::HidAttributes& out) override {
        return inner_.attributes(h, out);
    }
    ErrorCode serialNumber(Handle h, std::size_t bytes, std::u16string& out) override {
        return inner_.serialNumber(h, bytes, out);
    }
    ErrorCode capabilities(Handle h, platform::HidCapabilities& out) override {
        return inner_.capabilities(h, out);
    }
    // The report is recorded before the outcome is chosen, so failed and short writes still show
    // in writes. failWrite takes precedence over shortWrites.
    ErrorCode writeReport(Handle h, std::span<const std::uint8_t> report, std::uint32_t& written) override {
        writes.emplace_back(report.begin(), report.end());
        if (failWrite) {
            written = 0;
            return *failWrite;
        }
        if (shortWrites > 0) {
            --shortWrites;
            // A 63-byte report is answered as 31 bytes written.
            written = static_cast<std::uint32_t>(report.size() / 2);  // the rest never went out
            return platform::err::kSuccess;
        }
        return inner_.writeReport(h, report, written);
    }
    ErrorCode readReport(Handle h, std::span<std::uint8_t> report, std::uint32_t& read) override {
        ++reads;
        // Intercepts every read, data reports as well as status, and never reaches the inner
        // interface.
        if (answerGoodStatus) {
            std::fill(report.begin(), report.end(), std::uint8_t{0});
            read = static_cast<std::uint32_t>(report.size());
            return platform::err::kSuccess;
        }
        return inner_.readReport(h, report, read);
    }

    // Every report handed to writeReport, in order, with the command report first.
    std::vector<std::vector<std::uint8_t>> writes;
    int reads = 0;
    int opens = 0;
    int closes = 0;
    // Empty means writes pass through; otherwise every write fails with this code.
    std::optional<ErrorCode> failWrite;
    int shortWrites = 0;            // the next this many writes report success but send half the report
    bool answerGoodStatus = false;  // every read gets a whole report flagging no failure

private:
    platform::IHid& inner_;
};

// A 6-byte block, read direction, 528 bytes and timeout 10 are checked field by field. The block
// sits at offset 28 and bytes 40 to 79 are zero, which covers the 24 sense bytes at offset 48.
TEST(PassThroughRequest, LayoutOfTheEightyByteRequest) {
    const CommandBlock block{0x06, 0x05, 'I', 'N', 'F', 'O'};
    const auto r = buildPassThroughRequest(block, DataDirection::DataIn, 528, 10);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&r);
    EXPECT_EQ(r.length.get(), 44);
    EXPECT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(r.pathId, 0);
    EXPECT_EQ(r.targetId, 1);
    EXPECT_EQ(r.lun, 0);
    EXPECT_EQ(r.cdbLength, 12);
    EXPECT_EQ(r.senseInfoLength, 24);
    EXPECT_EQ(r.dataIn, 1);
    EXPECT_EQ(r.dataTransferLength.get(), 528u);
    EXPECT_EQ(r.timeOutValue.get(), 10u);
    EXPECT_EQ(r.senseInfoOffset.get(), 48u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), raw + 28));
    EXPECT_TRUE(std::all_of(raw + 40, raw + 80, [](std::uint8_t b) { return b == 0; }));
}

// opcode holds the expected report bytes 1 and 2, and rest the expected bytes 17 to 26.
struct HidReportCase {
    const char* name;
    CommandBlock block;
    DataDirection direction;
    std::uint32_t length;
    std::uint32_t chunks;
    std::array<std::uint8_t, 2> opcode;  // report bytes 1..2
    std::array<std::uint8_t, 10> rest;   // report bytes 17..26
};

class HidCommandReport : public ::testing::TestWithParam<HidReportCase> {};

// Expected report layout: byte 0 is report id 0, bytes 1 to 2 the opcode, 3 to 6 the length (0 for
// NoData), 7 to 10 the chunk count, 11 to 14 the text TORM, 15 the DataIn flag, 16 zero, 17 to 26
// the rest, and all later bytes zero.
TEST_P(HidCommandReport, FramesTheBlock) {
    const auto& c = GetParam();
    std::array<std::uint8_t, transport::kHidCommandReportSize> r{};
    ASSERT_TRUE(buildHidCommandReport(c.block, c.direction, c.length, c.chunks, r));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], c.opcode[0]);
    EXPECT_EQ(r[2], c.opcode[1]);
    EXPECT_EQ(le32At(&r[3]), c.direction == DataDirection::NoData ? 0 : c.length);
    EXPECT_EQ(le32At(&r[7]), c.chunks);
    EXPECT_EQ(std::string(r.begin() + 11, r.begin() + 15), "TORM");
    EXPECT_EQ(r[15], c.direction == DataDirection::DataIn ? 1 : 0);
    EXPECT_EQ(r[16], 0);
    EXPECT_TRUE(std::equal(c.rest.begin(), c.rest.end(), r.begin() + 17));
    EXPECT_TRUE(std::all_of(r.begin() + 27, r.end(), [](std::uint8_t b) { return b == 0; }));
}

// Trace of LegacyInfoRead: FF is dropped, 04 01 become bytes 1 and 2, and the remaining nine block
// bytes plus a zero fill bytes 17 to 26. NoDataDropsLength passes 77 but writes length 0.
INSTANTIATE_TEST_SUITE_P(Forms, HidCommandReport,
                         ::testing::Values(
                             // FF and F6 blocks lose their first byte.
                             HidReportCase{"LegacyInfoRead",
                                           {0xFF, 0x04, 0x01, 'I', 'N', 'F', 'O', 0, 0, 0, 0, 0x5A},
                                           DataDirection::DataIn,
                                           512,
                                           8,
                                           {0x04, 0x01},
                                           {'I', 'N', 'F', 'O', 0, 0, 0, 0, 0x5A, 0}},
                             HidReportCase{"HidInfoRead",
                                           {0xF6, 0x06, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x77},
                                           DataDirection::DataIn,
                                           512,
                                           9,
                                           {0x06, 0x05},
                                           {0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0}},
                             // Other allowed blocks keep bytes 0 and 1 in front and 2..11 behind.
                             HidReportCase{"ChannelNotice",
                                           {0x06, 0x36, 0x4D, 0x48, 0x43, 0, 0, 0, 0, 0, 0, 0x99},
                                           DataDirection::NoData,
                                           0,
                                           0,
                                           {0x06, 0x36},
                                           {0x4D, 0x48, 0x43, 0, 0, 0, 0, 0, 0, 0x99}},
                             HidReportCase{"NoDataDropsLength",
                                           {0x0D, 0, 0, 0, 8},
                                           DataDirection::NoData,
                                           77,
                                           0,
                                           {0x0D, 0},
                                           {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
                             HidReportCase{"DataOut",
                                           {0x25, 1, 2, 3},
                                           DataDirection::DataOut,
                                           130,
                                           3,
                                           {0x25, 1},
                                           {2, 3, 0, 0, 0, 0, 0, 0, 0, 0}}),
                         [](const auto& param) { return std::string(param.param.name); });

// Any first byte outside the allowed set makes the builder return false.
TEST(HidCommandReportRefusal, OnlyTheAllowedFirstBytes) {
    std::array<std::uint8_t, transport::kHidCommandReportSize> r{};
    for (std::uint8_t first : {0x28, 0x2A, 0x12, 0x00, 0x03, 0xFE}) {
        EXPECT_FALSE(buildHidCommandReport(CommandBlock{first}, DataDirection::NoData, 0, 0, r))
            << int(first);
    }
}

class TransportTest : public PhiTest {
protected:
    // Copies every member of the simulated host except hid, which becomes the recorder. Both live
    // in the fixture so they outlive every call made through the bound copy.
    void bindRecordingHid() {
        auto& h = host().host();
        hid_ = std::make_unique<RecordingHid>(h.hid);
        wrapped_.emplace(platform::Host{h.system, h.drives, *hid_, h.usbHubs, h.deviceNodes, h.registry,
                                        h.fileSystem, h.namedObjects});
        phiSetHost(*wrapped_);
    }

    // Matches the vendor id in either letter case. ADD_FAILURE is non-fatal, so a missing
    // interface yields a default target and the test continues.
    CommandTarget hidTarget() {
        const auto paths = host().host().hid.interfacePaths();
        for (const auto& p : paths) {
            if (p.find("vid_2f1a") != std::string::npos || p.find("VID_2F1A") != std::string::npos) {
                CommandTarget t;
                t.accessMode = AccessMode::Hid;
                t.interfacePath = p;
                return t;
            }
        }
        ADD_FAILURE() << "no token HID interface among " << paths.size();
        return {};
    }

    std::unique_ptr<RecordingHid> hid_;
    std::optional<platform::Host> wrapped_;
};

// Input reports of 65 bytes carry 64 data bytes each; 1000 bytes need 15.6 reports, rounded up to
// 16. The block's bytes E8 03 encode the same length of 1000.
TEST_F(TransportTest, HidDataInIsChunkedByTheInputReportLength) {
    vsim::TokenModel m;
    m.inputReportLength = 65;
    addToken(m);
    phiSetHost(host().host());
    bindRecordingHid();
    const CommandTarget t = hidTarget();

    // A vendor page read of 1000 bytes: 16 reports of 64 data bytes.
    CommandBlock block{0xFF, 0x00, 0x00, 12, 0, 0xE8, 0x03, 0, 0, 0x02, 0xA2};
    std::vector<std::uint8_t> buf(1000, 0xEE);
    EXPECT_EQ(sendCommand(t, block, DataDirection::DataIn, buf, 1000, 10), 0);
    ASSERT_EQ(hid_->writes.size(), 1u);
    const auto& cmd = hid_->writes[0];
    // A command report is 63 bytes, no matter what the input report length is.
    ASSERT_EQ(cmd.size(), 63u);
    EXPECT_EQ(le32At(&cmd[3]), 1000u);
    EXPECT_EQ(le32At(&cmd[7]), 16u);
    EXPECT_EQ(hid_->reads, 17);  // 16 data reports and the status report
    EXPECT_EQ(buf[0], 12);       // the page names itself
    EXPECT_EQ(hid_->opens, 1);
    EXPECT_EQ(hid_->closes, 1);
}

// 512 bytes at 62 per report is eight full reports (496 bytes) plus 16 bytes in a ninth. That
// makes one command report and nine data reports, ten writes in all.
TEST_F(TransportTest, HidDataOutIsSentInSixtyTwoByteChunks) {
    addToken();
    phiSetHost(host().host());
    bindRecordingHid();
    const CommandTarget t = hidTarget();
    // The information write takes 512 bytes: 9 reports, the last one padded.
    std::vector<std::uint8_t> data(512, 0x5C);
    sendCommand(t, CommandBlock{0x06, 0x06, 0x01}, DataDirection::DataOut, data, 512, 10);
    ASSERT_EQ(hid_->writes.size(), 10u);
    for (std::size_t i = 1; i < hid_->writes.size(); ++i) {
        ASSERT_EQ(hid_->writes[i].size(), 63u);
        EXPECT_EQ(hid_->writes[i][0], 0);
    }
    // In the ninth report, after the id byte at 0, index 16 holds the last data byte and index 17
    // is the first padding byte.
    EXPECT_EQ(hid_->writes[9][1 + 512 - 8 * 62 - 1], 0x5C);
    EXPECT_EQ(hid_->writes[9][1 + 512 - 8 * 62], 0);
}

// Opcode 0x28 is refused while framing, before the interface is ever opened.
TEST_F(TransportTest, RefusedOpcodeNeverOpensTheInterface) {
    addToken();
    phiSetHost(host().host());
    bindRecordingHid();
    const CommandTarget t = hidTarget();
    std::array<std::uint8_t, 512> buf{};
    EXPECT_EQ(sendCommand(t, CommandBlock{0x28, 0, 0, 0, 0, 0, 0, 0, 1}, DataDirection::DataIn, buf, 512, 10),
              transport::kHidOpcodeRefused);
    EXPECT_EQ(hid_->opens, 0);
}

// The path names no present device, so every open fails. Three attempts leave two 1000 ms sleeps
// on the virtual clock, and the result is a positive code below kHidShortStatus.
TEST_F(TransportTest, HidOpenIsTriedThreeTimesOneSecondApart) {
    addToken();
    phiSetHost(host().host());
    CommandTarget t;
    t.accessMode = AccessMode::Hid;
    t.interfacePath = "\\\\?\\hid#vid_0000&pid_0000#gone#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    std::array<std::uint8_t, 512> buf{};
    const auto r = sendCommand(t, commands::informationRead(kPlainBlock, AccessMode::Hid), buf);
    EXPECT_GT(r, 0);
    EXPECT_LT(r, transport::kHidShortStatus);
    EXPECT_EQ(clock().sleeps(), (std::vector<std::uint32_t>{1000, 1000}));
}

// The injected fault hits the first 06 05 command only. The first read reports kHidDeviceFailed,
// and the repeat succeeds and fills the page.
TEST_F(TransportTest, StatusReportFlagsADeviceFailure) {
    auto& token = addToken();
    phiSetHost(host().host());
    const CommandTarget t = hidTarget();
    token.injectFault(vsim::Fault{{0x06, 0x05}, 0, 1, vsim::FaultAction::CheckCondition});
    std::array<std::uint8_t, kInfoBufferSize> buf{};
    EXPECT_EQ(sendCommand(t, commands::informationRead(kInfoPage, AccessMode::Hid), buf),
              transport::kHidDeviceFailed);
    EXPECT_EQ(sendCommand(t, commands::informationRead(kInfoPage, AccessMode::Hid), buf), 0);
    EXPECT_EQ(buf[0], 0x12);
}

// error is the code the write fails with; aborts says whether the transport stops without reading
// the status report.
struct WriteFailureCase {
    ErrorCode error;
    bool aborts;
};

class HidWriteFailure : public TransportTest, public ::testing::WithParamInterface<WriteFailureCase> {};

// The interface is closed exactly once whatever the error.
TEST_P(HidWriteFailure, ListedErrorsAbortOthersStillReadTheStatus) {
    addToken();
    phiSetHost(host().host());
    bindRecordingHid();
    const CommandTarget t = hidTarget();
    hid_->failWrite = GetParam().error;
    std::array<std::uint8_t, kInfoBufferSize> buf{};
    const auto r = sendCommand(t, commands::informationRead(kInfoPage, AccessMode::Hid), buf);
    // The data phase is skipped either way; only a non-listed error goes on to the status report.
    EXPECT_EQ(hid_->reads, GetParam().aborts ? 0 : 1);
    if (GetParam().aborts) {
        EXPECT_EQ(r, static_cast<std::int32_t>(GetParam().error));
    } else {
        EXPECT_NE(r, 0);
    }
    EXPECT_EQ(hid_->closes, 1);
}

// Half of the command report goes out while the write reports success; the transport turns that
// into kWriteFault rather than the short-data code.
TEST_F(TransportTest, ShortCommandReportIsAFailedWriteNotAShortDataReport) {
    addToken();
    phiSetHost(host().host());
    bindRecordingHid();
    const CommandTarget t = hidTarget();
    hid_->shortWrites = 1;
    hid_->answerGoodStatus = true;
    std::array<std::uint8_t, kInfoBufferSize> buf{};
    const auto r = sendCommand(t, commands::informationRead(kInfoPage, AccessMode::Hid), buf);
    // Even with a status report that flags nothing, the command never went out whole.
    EXPECT_EQ(r, static_cast<std::int32_t>(platform::err::kWriteFault));
    EXPECT_NE(r, transport::kHidShortWrite);
    // As for any write failure not on the aborting list: no data phase, the status is still read.
    EXPECT_EQ(hid_->reads, 1);
    EXPECT_EQ(hid_->closes, 1);
}

// The first nine codes abort the command; 31 and 1167 still go on to read the status report.
INSTANTIATE_TEST_SUITE_P(Errors, HidWriteFailure,
                         ::testing::Values(WriteFailureCase{5, true}, WriteFailureCase{6, true},
                                           WriteFailureCase{12, true}, WriteFailureCase{15, true},
                                           WriteFailureCase{121, true}, WriteFailureCase{1053, true},
                                           WriteFailureCase{1460, true}, WriteFailureCase{1709, true},
                                           WriteFailureCase{1920, true}, WriteFailureCase{31, false},
                                           WriteFailureCase{1167, false}));

// Reserved, NoTarget and None are refused with kBadArgument for both commands, and the token's
// command count never moves.
TEST_F(TransportTest, ModesWithoutADeviceNeverReachIt) {
    auto& token = addToken();
    phiSetHost(host().host());
    const auto before = token.commandCount();
    std::array<std::uint8_t, kInfoBufferSize> buf{};
    for (AccessMode mode : {AccessMode::Reserved, AccessMode::NoTarget, AccessMode::None}) {
        CommandTarget t = CommandTarget::drive('F');
        t.accessMode = mode;
        t.portNumber = 1;
        EXPECT_EQ(sendCommand(t, commands::informationRead(kPlainBlock, mode), buf), transport::kBadArgument);
        EXPECT_EQ(sendCommand(t, commands::inquiry(), buf), transport::kBadArgument);
    }
    EXPECT_EQ(token.commandCount(), before);
}

// Each mode permits only some catalogue commands: interfaceQuery is refused under HidLegacy and
// partitionTableRead under Hid. Both are refused before the placeholder path is opened.
TEST_F(TransportTest, CatalogueModesGateTheCommand) {
    auto& token = addToken();
    phiSetHost(host().host());
    const auto before = token.commandCount();
    std::array<std::uint8_t, 512> buf{};
    CommandTarget legacy;
    legacy.accessMode = AccessMode::HidLegacy;
    legacy.interfacePath = "unused";
    EXPECT_EQ(sendCommand(legacy, commands::interfaceQuery(), buf), transport::kBadArgument);
    CommandTarget hid = legacy;
    hid.accessMode = AccessMode::Hid;
    EXPECT_EQ(sendCommand(hid, commands::partitionTableRead(), buf), transport::kBadArgument);
    EXPECT_EQ(token.commandCount(), before);
}

// Refused in turn: an empty block, DataIn without a buffer, a length of 45 for a 44-byte buffer, a
// 17-byte block, and direction value 3.
TEST_F(TransportTest, ArgumentChecksOfThePassThroughPath) {
    auto& token = addToken();
    phiSetHost(host().host());
    const CommandTarget t = CommandTarget::drive('F');
    const CommandBlock inquiry{0x12, 0, 0, 0, 44};
    std::array<std::uint8_t, 44> small{};
    EXPECT_EQ(sendCommand(t, {}, DataDirection::NoData, {}, 0, 10), transport::kBadArgument);
    EXPECT_EQ(sendCommand(t, inquiry, DataDirection::DataIn, {}, 44, 10), transport::kBadArgument);
    EXPECT_EQ(sendCommand(t, inquiry, DataDirection::DataIn, small, 45, 10), transport::kBadArgument);
    const std::array<std::uint8_t, 17> longBlock{0x12};
    EXPECT_EQ(sendCommand(t, longBlock, DataDirection::DataIn, small, 44, 10), transport::kBlockTooLong);
    EXPECT_EQ(sendCommand(t, inquiry, static_cast<DataDirection>(3), small, 44, 10),
              transport::kBadDirection);
    const auto before = token.commandCount();
    // Length 0 without a buffer is a valid command (test unit ready).
    EXPECT_EQ(sendCommand(t, CommandBlock{}, DataDirection::NoData, {}, 0, 10), 0);
    EXPECT_EQ(token.commandCount(), before + 1);
}

// Under this fault every command below returns -2. Sense is copied in fixed format: masked byte 0
// is 0x70, the low nibble of byte 2 is the sense key, and byte 12 is the additional sense code.
TEST_F(TransportTest, SenseIsCopiedOnlyForBlocksStartingWithTwoZeros) {
    auto& token = addToken();
    phiSetHost(host().host());
    const CommandTarget t = CommandTarget::drive('F');
    vsim::Fault fault;
    fault.times = 0;
    fault.senseKey = 0x02;
    fault.asc = 0x3A;
    token.injectFault(fault);

    std::array<std::uint8_t, 32> buf{};
    buf.fill(0xAA);
    EXPECT_EQ(sendCommand(t, CommandBlock{}, DataDirection::NoData, buf, 0, 10), -2);
    EXPECT_EQ(buf[0] & 0x7F, 0x70);
    EXPECT_EQ(buf[2] & 0x0F, 0x02);
    EXPECT_EQ(buf[12], 0x3A);
    EXPECT_EQ(buf[18], 0xAA);  // 18 bytes only

    // A short buffer gets only what fits.
    std::array<std::uint8_t, 4> shortBuf{};
    // The 4-byte buffer receives just the first four sense bytes.
    EXPECT_EQ(sendCommand(t, CommandBlock{}, DataDirection::NoData, shortBuf, 0, 10), -2);
    EXPECT_EQ(shortBuf[0] & 0x7F, 0x70);

    buf.fill(0xAA);
    // Blocks that do not start with two zero bytes leave the buffer untouched even though they
    // fail.
    EXPECT_EQ(sendCommand(t, CommandBlock{0x00, 0x01}, DataDirection::NoData, buf, 0, 10), -2);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(sendCommand(t, CommandBlock{0x12, 0, 0, 0, 44}, DataDirection::DataIn, buf, 0, 10), -2);
    EXPECT_EQ(buf[0], 0xAA);
}

// No drive exists at Q. sendCommand and openDrive each fail to open it, and each failure logs the
// same debug line once, two in all.
TEST_F(TransportTest, DriveThatCannotBeOpened) {
    addToken();
    phiSetHost(host().host());
    std::array<std::uint8_t, 44> buf{};
    EXPECT_EQ(sendCommand(CommandTarget::drive('Q'), commands::inquiry(), buf), transport::kOpenFailed);
    EXPECT_EQ(openDrive('Q'), platform::kInvalidHandle);
    const auto& lines = host().system().debugLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Create handle fail"), 2);
}

// OpenHandle mode sends through the handle in the target, and bytes 36 to 43 of the 44-byte
// inquiry reply read PMAP1234.
TEST_F(TransportTest, OpenHandleModeUsesTheCallersHandle) {
    addToken();
    phiSetHost(host().host());
    const Handle h = openDrive('F');
    ASSERT_TRUE(h.valid());
    CommandTarget t;
    t.accessMode = AccessMode::OpenHandle;
    t.handle = h;
    std::array<std::uint8_t, 44> buf{};
    EXPECT_EQ(sendCommand(t, commands::inquiry(), buf), 0);
    EXPECT_EQ(std::string(buf.begin() + 36, buf.end()), "PMAP1234");
    // Still open: the transport never closes a caller's handle.
    EXPECT_EQ(sendCommand(t, commands::inquiry(), buf), 0);
    // The test opened the handle, so the test closes it.
    host().host().drives.close(h);
}

}  // namespace
}  // namespace vivev::phi::testing
