/*
 * Tests CPhiToken against fake Phi API calls, installed for each test by ScopedPhiCalls, while the
 * device locks use real named objects from MakeNativeLockPorts. The fake calls capture nothing and
 * share state through g_fake. Each test sets the answers there first and reads back what the calls
 * saw. The lock ports are static state in CPhiToken, so they are made once per suite and deleted
 * only when the suite tears down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/phi_calls.h"
#include "device/phi_token.h"
#include "phi/failure.h"
#include "tests/unit/device/native_lock_ports.h"

namespace vivev::device {
namespace {

// What the stand-in API saw and what it answers.
struct FakeApi {
    // When set, formatPartition records a failed step and fails, so the test can check which step
    // the exception names.
    bool formatFailsAtStep = false;
    std::int32_t listResult = 0;
    std::vector<PhiTokenEntry> tokens;
    // -1 means listTokens was never called.
    std::int32_t seenFilterCount = -1;
    std::vector<std::int32_t> seenVendors;
    std::int32_t switchResult = 0;
    std::uint8_t switchStatus = 0;
    std::int32_t closeResult = 0;
    int initCalls = 0;
    char seenLetter = 0;
    std::uint32_t seenBlocks = 0;
};
FakeApi g_fake;

PhiCalls FakeCalls() {
    PhiCalls c;
    c.initApi = [](std::uint32_t* v) -> std::int32_t {
        // Counted so the session test can prove that a second StInitialize does not reach the API.
        ++g_fake.initCalls;
        *v = 7;
        return 0;
    };
    c.closeApi = []() -> std::int32_t { return g_fake.closeResult; };
    c.listTokens = [](PhiTokenEntry* e, std::uint32_t* count, const std::int32_t* vids, const std::int32_t*,
                      std::int32_t filterCount) -> std::int32_t {
        // Recorded before the result check, so the filter can be seen even when the listing fails.
        g_fake.seenFilterCount = filterCount;
        g_fake.seenVendors.assign(vids, vids + filterCount);
        if (g_fake.listResult != 0) {
            return g_fake.listResult;
        }
        // Copies into the caller's array without a bound, so tests keep the token list short.
        for (std::size_t i = 0; i < g_fake.tokens.size(); ++i) {
            std::memcpy(&e[i], &g_fake.tokens[i], sizeof(PhiTokenEntry));
        }
        *count = static_cast<std::uint32_t>(g_fake.tokens.size());
        return 0;
    };
    c.getDeviceVidPid = [](char, PhiVidPid* ids, std::uint32_t size) -> std::int32_t {
        // A size other than PHI_VIDPID_SIZE is rejected, so a caller passing the wrong structure
        // size gets PHI_BAD_PARAMETER.
        if (size != PHI_VIDPID_SIZE) {
            return PHI_BAD_PARAMETER;
        }
        ids->currentVendorId = 0x2b3c;
        ids->currentProductId = 0x0101;
        return 0;
    };
    c.switchInterface = [](char, std::uint8_t, std::uint8_t* status) -> std::int32_t {
        *status = g_fake.switchStatus;
        return g_fake.switchResult;
    };
    c.writeBlockCdrom = [](char letter, std::uint32_t, std::uint32_t count,
                           const std::uint8_t*) -> std::int32_t {
        g_fake.seenLetter = letter;
        g_fake.seenBlocks = count;
        // More than 32 blocks is rejected, which lets a test provoke PHI_BAD_PARAMETER with a
        // 33-block write.
        return count > 32 ? PHI_BAD_PARAMETER : 0;
    };
    c.formatPartition = [](char letter, const char*, std::uint32_t) -> std::int32_t {
        g_fake.seenLetter = letter;
        // Clears any step left by an earlier call before recording "queryState" with result 5, so
        // only this call's step can be reported.
        phi::clearFailedStep();
        if (g_fake.formatFailsAtStep) {
            return phi::failStep("Phi_FormatPartition", "queryState", 5, PHI_INFO_FAILED);
        }
        return 0;
    };
    return c;
}

// Builds an entry whose only letter is first; letterCount stays 1 unless a test adds more.
PhiTokenEntry Entry(char first, char mainDisk, char cd, char other) {
    PhiTokenEntry e{};
    e.size = PHI_TOKEN_ENTRY_SIZE;
    e.letters[0] = first;
    e.letterCount = 1;
    e.mainDiskLetter = mainDisk;
    e.cdLetter = cd;
    e.otherDiskLetter = other;
    return e;
}

// Real named objects in a scope of this test binary's own.
class PhiTokenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The ports are released into a static because StSetLockPorts keeps references to their
        // objects; they are deleted only in TearDownTestSuite.
        ports_ = test::MakeNativeLockPorts().release();
        CPhiToken::StSetLockPorts(smartcard::LockPorts{ports_->objects(), ports_->system()});
    }
    static void TearDownTestSuite() {
        delete ports_;
        ports_ = nullptr;
    }
    // A fresh FakeApi for each test, so answers and recordings never leak between tests.
    void SetUp() override { g_fake = FakeApi{}; }
    static inline test::NativeLockPorts* ports_ = nullptr;
    PhiCalls calls_ = FakeCalls();
    // Declared after calls_, so the table exists before the scope installs it; the fake stays in
    // force for the whole test.
    ScopedPhiCalls scope_{calls_};
};

TEST_F(PhiTokenTest, NoDeviceGivesAnEmptyListWithoutThrowing) {
    g_fake.listResult = PHI_NO_DEVICE;
    // A prefilled entry shows that PHI_NO_DEVICE clears the output instead of leaving it
    // untouched.
    std::vector<TokenDriveEntry> out{{'X', 'Y', 'Z'}};
    EXPECT_NO_THROW(CPhiToken::StGetTokenDrives({}, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(PhiTokenTest, OtherListFailuresThrowWithTheirCodeAndText) {
    g_fake.listResult = PHI_NOT_INITIALISED;
    std::vector<TokenDriveEntry> out;
    try {
        CPhiToken::StGetTokenDrives({}, out);
        FAIL() << "no exception";
    } catch (const CPhiException& e) {
        EXPECT_EQ(e.code, PHI_NOT_INITIALISED);
        // The message starts with "File " and names both the method and the API call that failed.
        EXPECT_EQ(e.message.rfind("File ", 0), 0u);
        EXPECT_NE(e.message.find(", Func CPhiToken::StGetTokenDrives : Phi_ListTokens"), std::string::npos);
    }
}

TEST_F(PhiTokenTest, FilterIsCutToThirtyTwoPairs) {
    VidPidFilter filter;
    // 40 pairs with vendors 0 to 39; only the first 32 are passed on, so the last vendor seen is
    // 31.
    for (std::uint32_t i = 0; i < 40; ++i) {
        filter.emplace_back(i, i + 100);
    }
    std::vector<TokenDriveEntry> out;
    CPhiToken::StGetTokenDrives(filter, out);
    EXPECT_EQ(g_fake.seenFilterCount, 32);
    ASSERT_EQ(g_fake.seenVendors.size(), 32u);
    EXPECT_EQ(g_fake.seenVendors.back(), 31);
}

TEST_F(PhiTokenTest, FlashLetterIsTheMainDiskElseTheOtherDisk) {
    g_fake.tokens = {Entry('E', 'F', 'E', 0), Entry('G', 0, 'G', 'H'), Entry('I', 0, 'I', 0),
                     Entry('J', 'K', 0, 'L'), Entry(0, 'N', 'M', 0)};
    // The last token's unit 0 has no letter: its letters are (none, M, N).
    g_fake.tokens.back().letters[1] = 'M';
    g_fake.tokens.back().letters[2] = 'N';
    g_fake.tokens.back().letterCount = 3;
    std::vector<TokenDriveEntry> out;
    CPhiToken::StGetTokenDrives({}, out);
    ASSERT_EQ(out.size(), 5u);
    const struct {
        char device, flash, cd;
    } want[] = {{'E', 'F', 'E'}, {'G', 'H', 'G'}, {'I', 0, 'I'}, {'J', 'K', 0}, {'M', 'N', 'M'}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].deviceLetter, want[i].device);
        EXPECT_EQ(out[i].vivevLetter, want[i].flash);
        EXPECT_EQ(out[i].cdLetter, want[i].cd);
    }
}

TEST_F(PhiTokenTest, SwitchInterfaceReportsTheStatusByte) {
    CPhiToken token('E', 'F', 'E');
    g_fake.switchStatus = 0;
    EXPECT_TRUE(token.SwitchInterface(PHI_INTERFACE_CCID));
    g_fake.switchStatus = 1;
    EXPECT_FALSE(token.SwitchInterface(PHI_INTERFACE_CCID));
    g_fake.switchResult = PHI_SWITCH_FAILED;
    EXPECT_THROW(token.SwitchInterface(PHI_INTERFACE_CCID), CPhiException);
}

TEST_F(PhiTokenTest, VidPidComesFromTheCurrentPair) {
    CPhiToken token('E', 'F', 'E');
    const auto [vid, pid] = token.GetVidPid();
    EXPECT_EQ(vid, 0x2b3cu);
    EXPECT_EQ(pid, 0x0101u);
}

TEST_F(PhiTokenTest, CdCallsUseTheCdLetterAndFormatTheDeviceLetter) {
    CPhiToken cd('E', 0, 'E');
    // Room for 33 blocks of 2048 bytes, so both writes read from a valid buffer.
    std::vector<std::uint8_t> data(33 * 2048);
    cd.WriteBlockCDROM(0, 32, data.data());
    EXPECT_EQ(g_fake.seenLetter, 'E');
    try {
        // 33 blocks makes the fake return PHI_BAD_PARAMETER, which must come back as a
        // CPhiException naming the call.
        cd.WriteBlockCDROM(0, 33, data.data());
        FAIL() << "no exception";
    } catch (const CPhiException& e) {
        EXPECT_EQ(e.code, PHI_BAD_PARAMETER);
        EXPECT_NE(e.message.find("CPhiToken::WriteBlockCDROM : Phi_WriteBlockCDROM"), std::string::npos);
    }
    CPhiToken flash('F', 'F', 0);
    // Formatting goes to the device letter F.
    flash.FormatVivevPartition("", 0);
    EXPECT_EQ(g_fake.seenLetter, 'F');
}

// Five reads of a format end with the same code; the exception names the one that failed.
TEST_F(PhiTokenTest, ExceptionDetailsNameTheFailedStep) {
    CPhiToken flash('F', 'F', 0);
    g_fake.formatFailsAtStep = true;
    try {
        flash.FormatVivevPartition("", 0);
        FAIL() << "no exception";
    } catch (const CPhiException& e) {
        EXPECT_EQ(e.code, PHI_INFO_FAILED);
        EXPECT_EQ(e.failedStep, "queryState");
        EXPECT_EQ(e.failedStepResult, 5);
        EXPECT_EQ(e.Details(), e.message + "; failed step: queryState (result 5)");
    }
    // A step recorded by another entry point is not attached.
    try {
        // A null buffer does no harm here, because the fake rejects 33 blocks without reading
        // data. The step recorded by the earlier format must not be attached to this exception.
        CPhiToken('E', 0, 'E').WriteBlockCDROM(0, 33, nullptr);
        FAIL() << "no exception";
    } catch (const CPhiException& e) {
        EXPECT_TRUE(e.failedStep.empty());
        EXPECT_EQ(e.Details(), e.message);
    }
}

TEST_F(PhiTokenTest, SessionOpensOnceAndCloseFailsOnlyWhenOpen) {
    g_fake.closeResult = PHI_ALREADY_CLOSED;
    // Closing with no session open returns the API code instead of throwing.
    EXPECT_EQ(CPhiToken::StClose(), PHI_ALREADY_CLOSED);  // nothing open: no exception
    // The first call opens the session and returns false; the second finds it open, returns true
    // and does not call initApi again.
    EXPECT_FALSE(CPhiToken::StInitialize());
    EXPECT_TRUE(CPhiToken::StInitialize());
    EXPECT_EQ(g_fake.initCalls, 1);
    // A failed close while the session is open throws and leaves it open; the test ends closed,
    // because session state is static and shared with later tests.
    EXPECT_THROW(CPhiToken::StClose(), CPhiException);
    EXPECT_TRUE(CPhiToken::IsSessionOpen());
    g_fake.closeResult = 0;
    EXPECT_EQ(CPhiToken::StClose(), 0);
    EXPECT_FALSE(CPhiToken::IsSessionOpen());
}

}  // namespace
}  // namespace vivev::device
