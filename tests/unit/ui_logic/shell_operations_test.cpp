/*
 * Tests the shell operations behind the device list, the flash page and the CD-ROM page against
 * in-memory fakes. A scripted prompt records each message box, PIN request and file request; a
 * fake device records formats, writes, resizes and media-change notices; a virtual clock records
 * sleeps. Failures are injected per operation through the device's failures map, keyed by
 * operation name and, for facts, by drive letter. Most checks compare the exact sequence of
 * message ids shown, so an extra, missing or reordered message fails the test. ISO loads also
 * check that the progress display is closed before any message appears.
 */
#include "ui/logic/shell_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "device/string_table.h"
#include "platform/machine_view/sim_system.h"
#include "tests/fixtures/ui/shell_fakes.h"

namespace vivev::ui {
namespace {

using device::MessageAnswer;
using device::MessageIcon;
using testing::FakeAdminCheck;
using testing::FakeShellDevice;
using testing::MemoryImageFiles;
using testing::PromptScope;
using testing::ScriptedPrompt;
using testing::ThrowApi;
using testing::ThrowOther;
using Ids = std::vector<std::uint32_t>;

// Bytes cycle through 1 to 251. Because 251 does not divide 65536, a chunk written at a shifted
// offset would not match the expected bytes.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(1 + i % 251);  // never zero, so padding is visible
    }
    return data;
}

// Each test starts with one token, a scripted PIN and a chosen image path, so an ISO load gets
// past the admin check and the file dialog unless the test changes one of them.
class ShellOperationsTest : public ::testing::Test {
public:
    ShellOperationsTest() : scope_(prompt_) {
        // This title is the caption expected on messages shown in the application's own box (file
        // manager, file too large). Device errors use a different, fixed caption.
        device::SetApplicationTitle("vivev-gui");
        device_.AddToken('E', 'F', 'E');
        prompt_.pin = u"87654321";
        prompt_.file = "/images/disk.iso";
    }

    // Runs LoadIsoImage on the fixture's members with a fresh progress counter. While it runs,
    // each message is checked to appear only when every Begin has been matched by an End, so no
    // message box is shown over an open progress display.
    bool LoadIso() {
        progress_ = testing::CountingProgress();
        prompt_.messageHook = [this](const device::MessageRequest& request) {
            EXPECT_EQ(progress_.begun, progress_.ended) << "message " << request.id << " over the progress";
        };
        const bool ok = LoadIsoImage(device_, check_, files_, progress_, 'E');
        // Cleared so that messages from later calls in the same test, such as a resize, are not
        // checked against a stale counter.
        prompt_.messageHook = nullptr;
        EXPECT_EQ(progress_.begun, progress_.ended);  // the wait cursor is always restored
        return ok;
    }

    // Reset by each LoadIso call and read afterwards; a begun count of 1 tells the test that
    // writing started.
    testing::CountingProgress progress_;

    ScriptedPrompt prompt_;
    // Declared after prompt_ so it is built from a prompt that is already constructed; the loops
    // below pair a local prompt and scope the same way.
    PromptScope scope_;
    FakeShellDevice device_;
    FakeAdminCheck check_;
    MemoryImageFiles files_;
};

// --- Device list --------------------------------------------------------------------------------

TEST_F(ShellOperationsTest, RefreshReadsEveryTokenInOrder) {
    device_.AddToken('H', 0, 'H');
    // The list starts with three stale entries; a result of two entries shows that the refresh
    // replaces the list rather than appending to it.
    std::vector<TokenFacts> list(3);
    EXPECT_EQ(RefreshDeviceList(device_, list), RefreshStatus::Ok);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].letters.flash, 'F');
    EXPECT_EQ(list[1].letters.cd, 'H');
    EXPECT_EQ(list[1].vid, 0x2b3cu);
    EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(ShellOperationsTest, RefreshApiFailureShows204AndOtherFailuresKeepTokensRead) {
    device_.AddToken('H', 0, 'H');
    device_.AddToken('J', 'J', 0);
    std::vector<TokenFacts> list;
    // A non-API failure while reading H's facts keeps the status Ok and shows no message.
    device_.failures["ReadFacts:H"] = ThrowOther();
    EXPECT_EQ(RefreshDeviceList(device_, list), RefreshStatus::Ok);
    EXPECT_EQ(list.size(), 2u);  // E read, H appended before its facts failed, J never reached
    EXPECT_TRUE(prompt_.messages.empty());

    // The same list is reused. An API failure on the same token turns the whole refresh into
    // ApiFailure and shows one error box.
    device_.failures["ReadFacts:H"] = ThrowApi(21);
    EXPECT_EQ(RefreshDeviceList(device_, list), RefreshStatus::ApiFailure);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_DEVICE_SEARCH_ERROR});
    // Device errors carry this fixed caption whatever the application title is.
    EXPECT_EQ(prompt_.messages[0].caption, "Tessora Vivev");
    EXPECT_EQ(prompt_.messages[0].icon, MessageIcon::Error);
}

// --- Flash page --------------------------------------------------------------------------------

TEST_F(ShellOperationsTest, FormatWarnsThenFormatsWithEncodedLabelAndWaits) {
    // The virtual clock records each sleep instead of waiting, so the pause after formatting costs
    // no test time.
    platform::sim::VirtualClock clock;
    platform::sim::SimSystem system({}, clock);
    EXPECT_EQ(FormatFlashPartition(device_, system, 'F', u"Флешка"), FormatOutcome::Done);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    const auto& warning = prompt_.messages[0];
    // The caption joins the label as typed with the drive letter.
    EXPECT_EQ(warning.caption, "Форматировать Флешка (F:)");
    EXPECT_EQ(warning.icon, MessageIcon::Exclamation);
    EXPECT_EQ(warning.buttons, device::MessageButtons::OkCancel);
    ASSERT_EQ(device_.formatCalls.size(), 1u);
    EXPECT_EQ(device_.formatCalls[0].first, 'F');
    // The device receives the label as a byte string, not as the UTF-16 text passed in.
    EXPECT_EQ(device_.formatCalls[0].second, "\x94\xAB\xA5\xE8\xAA\xA0");
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{5000});
}

TEST_F(ShellOperationsTest, FormatOutcomes) {
    struct Case {
        const char* name;
        std::u16string label;
        std::optional<MessageAnswer> answer;
        std::function<void()> failure;
        FormatOutcome outcome;
        Ids ids;
        std::size_t formats;
        std::uint64_t sleptMs;
    };
    // A missing answer leaves the prompt unscripted; the "empty label" case shows that the format
    // then goes ahead. A label that cannot be encoded is refused before the warning appears. API
    // and other failures both end as Failed, with one error box and no sleep.
    const std::vector<Case> cases = {
        {"cancel",
         u"DATA",
         MessageAnswer::Cancel,
         nullptr,
         FormatOutcome::Cancelled,
         {device::IDS_FORMAT_WARNING},
         0,
         0},
        {"empty label",
         u"",
         std::nullopt,
         nullptr,
         FormatOutcome::Done,
         {device::IDS_FORMAT_WARNING},
         1,
         5000},
        {"api failure",
         u"DATA",
         std::nullopt,
         ThrowApi(50),
         FormatOutcome::Failed,
         {device::IDS_FORMAT_WARNING, device::IDS_FORMAT_ERROR},
         0,
         0},
        {"unexpected failure",
         u"DATA",
         std::nullopt,
         ThrowOther(),
         FormatOutcome::Failed,
         {device::IDS_FORMAT_WARNING, device::IDS_FORMAT_ERROR},
         0,
         0},
        {"label not in cp866",
         u"データ",
         std::nullopt,
         nullptr,
         FormatOutcome::LabelRefused,
         {device::IDS_LABEL_NOT_ENCODABLE},
         0,
         0},
        {"label too long",
         u"ABCDEFGHIJKL",
         std::nullopt,
         nullptr,
         FormatOutcome::LabelRefused,
         {device::IDS_LABEL_NOT_ENCODABLE},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own prompt, device and clock so no record leaks between cases.
        ScriptedPrompt prompt;
        PromptScope scope(prompt);
        if (c.answer) {
            prompt.answers.push_back(*c.answer);
        }
        FakeShellDevice device;
        device.AddToken('F', 'F', 0);
        // A null entry injects no failure.
        device.failures["FormatPartition"] = c.failure;
        platform::sim::VirtualClock clock;
        platform::sim::SimSystem system({}, clock);
        EXPECT_EQ(FormatFlashPartition(device, system, 'F', c.label), c.outcome);
        EXPECT_EQ(prompt.ids(), c.ids);
        EXPECT_EQ(device.formatCalls.size(), c.formats);
        EXPECT_EQ(clock.totalSleptMs(), c.sleptMs);
        // Only the successful case records a call.
        if (c.formats == 1) {
            EXPECT_EQ(device.formatCalls[0].second, "");  // the empty label is passed with length 0
        }
    }
}

TEST_F(ShellOperationsTest, DriveViewsAndFileManager) {
    testing::FakeFileSystem fs;
    // One byte under 1 MiB.
    fs.freeBytes['F'] = 1048575;
    fs.labels['F'] = u"ФЛЕШКА";
    // This one byte under 1 MiB gives "0", so the count is not rounded up.
    EXPECT_EQ(FreeSpaceOfDrive(fs, 'F'), "0");
    // A drive missing from the fake yields nullopt, not "0".
    EXPECT_EQ(FreeSpaceOfDrive(fs, 'G'), std::nullopt);
    EXPECT_EQ(VolumeLabelOfDrive(fs, 'F'), "ФЛЕШКА");
    // A drive with no label yields an empty string.
    EXPECT_EQ(VolumeLabelOfDrive(fs, 'G'), "");
    EXPECT_TRUE(OpenDriveInFileManager(fs, 'F'));
    // The file manager is given the drive's root path.
    EXPECT_EQ(fs.opened, std::vector<std::u16string>{u"F:\\"});
    EXPECT_TRUE(prompt_.messages.empty());
    fs.fileManagerFails = true;
    EXPECT_FALSE(OpenDriveInFileManager(fs, 'F'));
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_OPEN_EXPLORER_ERROR});
    // File-manager failures use the application title and an exclamation icon, unlike the device
    // errors.
    EXPECT_EQ(prompt_.messages[0].caption, "vivev-gui");
    EXPECT_EQ(prompt_.messages[0].icon, MessageIcon::Exclamation);
}

// --- CD-ROM page: administrator check ------------------------------------------------------------

TEST_F(ShellOperationsTest, AdminCheckRefusalsStopBeforeAnyChange) {
    struct Case {
        const char* name;
        int tokens;
        std::optional<std::u16string> pin;
        bool blocked;
        bool serviceMissing;
        std::uint32_t isoId;     // 0: no message
        std::uint32_t resizeId;  // 0: no message
        int pinRequests;         // per operation
    };
    // The first three refusals come before any PIN prompt, and "no token" shows a different
    // message for each operation. Cancelling the PIN prompt shows nothing. Empty, wrong and
    // blocked PINs each show one error after a single prompt.
    const std::vector<Case> cases = {
        {"two tokens", 2, u"87654321", false, false, device::IDS_MORE_THAN_ONE_TOKEN,
         device::IDS_MORE_THAN_ONE_TOKEN, 0},
        {"no token", 0, u"87654321", false, false, device::IDS_LOAD_ISO_NOT_SUPPORTED,
         device::IDS_RESIZE_NOT_SUPPORTED, 0},
        {"no smart-card service", 1, u"87654321", false, true, device::IDS_NO_SMARTCARD_SERVICE,
         device::IDS_NO_SMARTCARD_SERVICE, 0},
        {"cancelled", 1, std::nullopt, false, false, 0, 0, 1},
        {"empty pin", 1, u"", false, false, device::IDS_PIN_EMPTY, device::IDS_PIN_EMPTY, 1},
        {"wrong pin", 1, u"0000", false, false, device::IDS_PIN_WRONG, device::IDS_PIN_WRONG, 1},
        {"blocked", 1, u"87654321", true, false, device::IDS_PIN_BLOCKED, device::IDS_PIN_BLOCKED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt;
        PromptScope scope(prompt);
        prompt.pin = c.pin;
        prompt.file = "/images/disk.iso";
        // check_ is a fixture member, so every field is overwritten in each iteration.
        check_.tokensFound = c.tokens;
        check_.blocked = c.blocked;
        check_.serviceMissing = c.serviceMissing;
        // The image file exists, so each refusal can only come from the admin check.
        files_.files["/images/disk.iso"] = Pattern(4096);
        EXPECT_FALSE(LoadIso());
        EXPECT_FALSE(ResizeCdPartition(device_, check_, 'E', 256));
        Ids expected;
        // Both operations run in every case, so the expected ids are one message from each, or
        // none.
        if (c.isoId != 0) {
            expected = {c.isoId, c.resizeId};
        }
        EXPECT_EQ(prompt.ids(), expected);
        for (const auto& m : prompt.messages) {
            EXPECT_EQ(m.icon, MessageIcon::Error);
            EXPECT_EQ(m.caption, "Tessora Vivev");
        }
        // Counted over both operations.
        EXPECT_EQ(prompt.pinRequests, 2 * c.pinRequests);
        EXPECT_TRUE(prompt.fileRequests.empty());
        EXPECT_TRUE(device_.writes.empty());
        EXPECT_TRUE(device_.resizeCalls.empty());
    }
}

TEST_F(ShellOperationsTest, AdminCheckThatThrowsKeepsTheHandlersMessage) {
    // Run throws instead of returning an outcome, as a failing reader listing would.
    struct ThrowingCheck final : IAdminCheck {
        AdminOutcome Run(const std::function<std::optional<std::u16string>()>&) override {
            throw std::runtime_error("reader list failed");
        }
    } check;
    testing::CountingProgress progress;
    EXPECT_FALSE(ResizeCdPartition(device_, check, 'E', 256));
    EXPECT_FALSE(LoadIsoImage(device_, check, files_, progress, 'E'));
    // Each operation's own handler picks the message: a resize reports a non-API failure as a size
    // that is too large, and an ISO load reports it as an internal error.
    EXPECT_EQ(prompt_.ids(), (Ids{device::IDS_CD_SIZE_TOO_LARGE, device::IDS_INTERNAL_ERROR}));
}

// --- CD-ROM page: ISO image ----------------------------------------------------------------------

TEST_F(ShellOperationsTest, IsoIsWrittenInChunksWithZeroPaddedTail) {
    struct Case {
        std::uint64_t size;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // start block, block count
    };
    // A 64 KiB chunk is 32 blocks, so a block is 2048 bytes. For 70000 bytes: the first chunk is
    // 65536 bytes in 32 blocks, and the remaining 4464 bytes need 3 blocks (6144 bytes), leaving
    // 1680 bytes of zero padding. An empty file makes no writes but still succeeds.
    const std::vector<Case> cases = {
        {3 * 65536, {{0, 32}, {32, 32}, {64, 32}}},
        {70000, {{0, 32}, {32, 3}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        FakeShellDevice device;
        device.AddToken('E', 0, 'E');
        ScriptedPrompt prompt;
        PromptScope scope(prompt);
        prompt.pin = u"87654321";
        prompt.file = "/images/disk.iso";
        const auto content = Pattern(c.size);
        files_.files["/images/disk.iso"] = content;
        testing::CountingProgress progress;
        EXPECT_TRUE(LoadIsoImage(device, check_, files_, progress, 'E'));
        EXPECT_EQ(prompt.ids(), Ids{device::IDS_SUCCESS});
        EXPECT_EQ(prompt.messages.back().icon, MessageIcon::None);
        ASSERT_EQ(device.writes.size(), c.calls.size());
        // A single writer is opened and reused for every chunk.
        EXPECT_EQ(device.writersOpened, 1);  // one token for the whole image
        std::vector<std::uint8_t> written;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(device.writes[i].letter, 'E');
            EXPECT_EQ(device.writes[i].startBlock, c.calls[i].first);
            EXPECT_EQ(device.writes[i].blockCount, c.calls[i].second);
            written.insert(written.end(), device.writes[i].data.begin(), device.writes[i].data.end());
        }
        // Written data must hold the whole image followed only by zeros.
        ASSERT_GE(written.size(), content.size());
        EXPECT_TRUE(std::equal(content.begin(), content.end(), written.begin()));
        EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(content.size()), written.end(),
                                [](std::uint8_t b) { return b == 0; }));
        // Media-change notice is sent once, after the last write, even for an empty image.
        EXPECT_EQ(device.mediaChanged, std::vector<char>{'E'});
        ASSERT_EQ(prompt.fileRequests.size(), 1u);
        // The file request is expected as a save-form dialog with an .iso default extension and an
        // ISO filter.
        EXPECT_TRUE(prompt.fileRequests[0].saveForm);
        EXPECT_EQ(prompt.fileRequests[0].defaultExtension, ".iso");
        EXPECT_EQ(prompt.fileRequests[0].filter, "ISO файлы (*.iso)");
    }
}

TEST_F(ShellOperationsTest, IsoFailuresNeverEndInSuccess) {
    constexpr std::uint64_t kMiB = 1048576;
    struct Case {
        const char* name;
        std::function<void(ShellOperationsTest&)> arrange;
        std::uint32_t id;
        std::size_t writes;
        bool mediaChanged;
        bool writingStarted;  // the progress display was shown
    };
    // Refusals before writing show no progress. The read fault at byte 70000 falls in the second
    // 64 KiB chunk, after one write. Media-change failures come after all three writes. No case
    // records a media change.
    const std::vector<Case> cases = {
        {"no file chosen", [](auto& t) { t.prompt_.file.reset(); }, device::IDS_NO_FILE_CHOSEN, 0, false,
         false},
        {"size unknown", [](auto& t) { t.files_.sizeQueryFails = true; }, device::IDS_ISO_SIZE_ERROR, 0,
         false, false},
        {"cannot open", [](auto& t) { t.files_.openFails = true; }, device::IDS_FILE_OPEN_READ_ERROR, 0,
         false, false},
        {"typed name that does not exist", [](auto& t) { t.prompt_.file = "/images/typed.iso"; },
         device::IDS_FILE_OPEN_READ_ERROR, 0, false, false},
        {"larger than the partition by half a MiB",
         [](auto& t) { t.files_.sizeOverride["/images/disk.iso"] = 100 * kMiB + kMiB / 2; },
         device::IDS_UI_FILE_TOO_LARGE, 0, false, false},
        {"over 4 GiB with small low 32 bits",
         [](auto& t) { t.files_.sizeOverride["/images/disk.iso"] = (std::uint64_t{1} << 32) + 4096; },
         device::IDS_UI_FILE_TOO_LARGE, 0, false, false},
        {"capacity query fails", [](auto& t) { t.device_.failures["CdCapacity"] = ThrowApi(21); },
         device::IDS_CD_WRITE_BLOCK_ERROR, 0, false, false},
        {"read fault in the second chunk", [](auto& t) { t.files_.readFaultAt = 70000; },
         device::IDS_ISO_READ_ERROR, 1, false, true},
        {"the partition cannot be opened for writing",
         [](auto& t) { t.device_.failures["OpenCdWriter"] = ThrowApi(19); }, device::IDS_CD_WRITE_BLOCK_ERROR,
         0, false, true},
        {"block write fails", [](auto& t) { t.device_.failures["WriteCdBlocks"] = ThrowApi(44); },
         device::IDS_CD_WRITE_BLOCK_ERROR, 0, false, true},
        {"unexpected write failure", [](auto& t) { t.device_.failures["WriteCdBlocks"] = ThrowOther(); },
         device::IDS_CD_WRITE_BLOCK_ERROR, 0, false, true},
        {"media change fails", [](auto& t) { t.device_.failures["CdMediaChanged"] = ThrowApi(34); },
         device::IDS_MEDIA_CHANGED_ERROR, 3, false, true},
        {"media change fails unexpectedly",
         [](auto& t) { t.device_.failures["CdMediaChanged"] = ThrowOther(); },
         device::IDS_MEDIA_CHANGED_ERROR, 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt_.messages.clear();
        // Reset each time because the first case clears the chosen file.
        prompt_.file = "/images/disk.iso";
        device_.failures.clear();
        device_.writes.clear();
        device_.mediaChanged.clear();
        // Replaced whole, so overrides and faults from the previous case do not carry over.
        files_ = MemoryImageFiles();
        files_.files["/images/disk.iso"] = Pattern(3 * 65536);
        c.arrange(*this);
        EXPECT_FALSE(LoadIso());
        // Each failure shows exactly one message, and never the success message.
        ASSERT_EQ(prompt_.messages.size(), 1u);
        EXPECT_EQ(prompt_.messages[0].id, c.id);
        EXPECT_NE(prompt_.messages[0].id, device::IDS_SUCCESS);
        EXPECT_EQ(device_.writes.size(), c.writes);
        EXPECT_EQ(device_.mediaChanged.empty(), !c.mediaChanged);
        EXPECT_EQ(progress_.begun, c.writingStarted ? 1 : 0);
    }
}

TEST_F(ShellOperationsTest, TooLargeAndFileMessagesUseTheApplicationsBox) {
    files_.files["/images/disk.iso"] = Pattern(4096);
    // 101 MiB.
    files_.sizeOverride["/images/disk.iso"] = 101 * 1048576;
    EXPECT_FALSE(LoadIso());
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_UI_FILE_TOO_LARGE});
    EXPECT_EQ(prompt_.messages[0].text, "File size too large for CD.");
    EXPECT_EQ(prompt_.messages[0].caption, "vivev-gui");
    EXPECT_EQ(prompt_.messages[0].icon, MessageIcon::Exclamation);
    // The box is parented to the main window.
    EXPECT_TRUE(prompt_.messages[0].ownedByMainWindow);
}

TEST_F(ShellOperationsTest, IsoFromARealFileReportsProgressToTheEnd) {
    // Reads a real temporary file through StdImageFiles instead of the in-memory fake.
    const auto path = std::filesystem::temp_directory_path() / "vivev_ui_iso_test.iso";
    const auto content = Pattern(70000);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    StdImageFiles files;
    testing::CountingProgress progress;
    prompt_.file = path.string();
    EXPECT_TRUE(LoadIsoImage(device_, check_, files, progress, 'E'));
    // Progress is counted in image bytes: one step after each chunk, with the last step equal to
    // the file size even though the final write was padded.
    EXPECT_EQ(progress.total, 70000u);
    EXPECT_EQ(progress.steps, (std::vector<std::uint64_t>{65536, 70000}));
    ASSERT_EQ(device_.writes.size(), 2u);
    // The second write starts at image offset 65536.
    EXPECT_TRUE(std::equal(content.begin() + 65536, content.end(), device_.writes[1].data.begin()));
    // A missing path gives no size and no open stream.
    EXPECT_EQ(files.Size((std::filesystem::temp_directory_path() / "no-such.iso").string()), std::nullopt);
    EXPECT_EQ(files.Open((std::filesystem::temp_directory_path() / "no-such.iso").string()), nullptr);
    std::filesystem::remove(path);
}

// --- CD-ROM page: resize -------------------------------------------------------------------------

TEST_F(ShellOperationsTest, ResizeOutcomes) {
    struct Case {
        const char* name;
        std::function<void()> failure;
        bool ok;
        std::uint32_t id;
    };
    const std::vector<Case> cases = {
        {"success", nullptr, true, device::IDS_SUCCESS_REPLUG},
        {"api failure", ThrowApi(20), false, device::IDS_CD_RESIZE_ERROR},
        {"lock or other failure", ThrowOther(), false, device::IDS_CD_SIZE_TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt_.messages.clear();
        device_.resizeCalls.clear();
        // The ResizeCd failure is set in every case; a null entry injects no failure.
        device_.failures["ResizeCd"] = c.failure;
        EXPECT_EQ(ResizeCdPartition(device_, check_, 'E', 384), c.ok);
        EXPECT_EQ(prompt_.ids(), Ids{c.id});
        if (c.ok) {
            // The device receives the MiB count multiplied by 2048.
            EXPECT_EQ(device_.resizeCalls,
                      (std::vector<std::pair<char, std::uint32_t>>{{'E', 384u * 2048u}}));
            EXPECT_EQ(prompt_.messages[0].icon, MessageIcon::None);
        }
    }
}

}  // namespace
}  // namespace vivev::ui
