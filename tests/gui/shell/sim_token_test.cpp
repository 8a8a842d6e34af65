// The main window over the real wrapper and API, on a simulated host with virtual tokens.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "ui/logic/phi_shell_device.h"
#include "device/phi_token.h"
#include "platform/machine_view/sim_host.h"
#include "platform/posix/named_objects_posix.h"
#include "platform/sim/file_opener.h"
#include "sim/firmware/protocol.h"
#include "sim/firmware/virtual_token.h"
#include "tests/support/scoped_named_objects.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/support/fat_check.h"
#include "tests/support/recording_launcher.h"

namespace vivev::gui_testing {
namespace {

// Fixture that builds the Qt main window over the simulated host. Members are declared in the
// order they depend on each other, and dialog_ comes last, so it is destroyed first while the
// host, tokens and context it uses still exist.
class SimTokenTest : public ::testing::Test {
protected:
    // scope_ is built from prompt_, which is declared before it, so every prompt of the test goes
    // to the scripted prompt. The host is then pointed at this fixture's named objects and handed
    // to the token layer before any token is added or the window is opened.
    SimTokenTest() : scope_(prompt_) {
        device::SetApplicationTitle("vivev-gui");
        host_.host().namedObjects = &namedObjects_.objects();
        device::CPhiToken::StSetHost(host_.host());
    }

    // The exit callback only records codes, so a window that wants to quit leaves them in
    // exitCodes_ for the test to check instead of ending the run.
    void Open() {
        dialog_ = std::make_unique<app::CCorvelVivevDlg>(context_,
                                                         [this](int code) { exitCodes_.push_back(code); });
        dialog_->show();
    }

    // A token small enough to format and copy quickly: 256 MiB of flash with an 8 MiB CD-ROM unit.
    sim::VirtualToken& AddSmallToken(std::string serial = "TV0000000042") {
        // kMiB counts 512-byte sectors, so 256 * 2048 = 524288 sectors is 256 MiB of flash.
        sim::TokenModel model;
        model.serial = std::move(serial);
        model.flashSectors = 256 * kMiB;
        model.cdSectors = 8 * kMiB;
        // Tokens are owned through unique_ptr, so the reference returned here stays valid when
        // later calls grow the vector.
        tokens_.push_back(std::make_unique<sim::VirtualToken>(model));
        host_.addToken(*tokens_.back());
        return *tokens_.back();
    }

    // Returns the number of the first unit of that kind on the given token. If there is none it
    // records a non-fatal failure and returns 0, so the test goes on with unit 0. An index past
    // the tokens added throws from at().
    std::uint8_t UnitOf(sim::UnitKind kind, std::size_t token = 0) {
        for (const auto& u : tokens_.at(token)->units()) {
            if (u.kind == kind) {
                return u.number;
            }
        }
        ADD_FAILURE() << "no such unit";
        return 0;
    }

    // Reads `count` blocks of the unit's own size with READ(10), straight from the token.
    std::vector<std::uint8_t> ReadUnit(sim::UnitKind kind, std::uint32_t lba, std::uint16_t count) {
        sim::VirtualToken& t = *tokens_.at(0);
        const std::uint8_t unit = UnitOf(kind);
        // The allocation length follows the unit's block size: 4 CD-ROM blocks ask for 8192 bytes,
        // while 4 disk blocks ask for 2048.
        const std::uint32_t blockSize = kind == sim::UnitKind::CdRom ? 2048 : 512;
        const auto cdb = sim::proto::cmd::read10(lba, count);
        const auto r = t.scsi(unit, cdb, {}, std::uint32_t{count} * blockSize);
        // Both checks are non-fatal, so a failed read still returns whatever data came back, and
        // the caller's comparisons report the difference.
        EXPECT_EQ(r.io, sim::IoStatus::Ok);
        EXPECT_EQ(r.status, 0);
        return r.data;
    }

    // fsck.fat -n on the flash unit's first partition. The file system's structures all sit in the
    // unit's first 16 MiB, so only that much is copied out.
    test::FsckResult CheckFlash() {
        const auto image = scratch_.path() / "flash.img";
        {
            std::ofstream out(image, std::ios::binary);
            // 16 * kMiB = 32768 sectors, read 128 at a time: 256 reads of 64 KiB each.
            for (std::uint32_t lba = 0; lba < 16 * kMiB; lba += 128) {
                const auto data = ReadUnit(sim::UnitKind::Disk, lba, 128);
                out.write(reinterpret_cast<const char*>(data.data()),
                          static_cast<std::streamsize>(data.size()));
            }
        }
        std::uint64_t sectors = 0;
        // Keeps the size of the last disk unit listed, or 0 if the token has none.
        for (const auto& u : tokens_.at(0)->units()) {
            sectors = u.kind == sim::UnitKind::Disk ? u.sectors : sectors;
        }
        // Grows the copy to the unit's full size, zero-filled past the first 16 MiB, so the
        // partition table's offsets point inside the file. For the small token, 524288 sectors
        // give 268435456 bytes.
        std::filesystem::resize_file(image, sectors * 512);
        const auto partition = test::readFirstPartition(image);
        // The partition's start and length are turned from sectors into byte offsets within the
        // image.
        return test::fsckPartition(image, std::uint64_t{partition.startSector} * 512,
                                   std::uint64_t{partition.sectors} * 512, scratch_.path());
    }

    // An ISO image of `files` made by genisoimage.
    std::filesystem::path MakeIso(const std::map<std::string, std::string>& files) {
        // Every call writes into the same tree and output path, so files from an earlier call stay
        // in the tree and the image is overwritten.
        const auto tree = scratch_.path() / "iso-tree";
        std::filesystem::create_directories(tree);
        for (const auto& [name, content] : files) {
            std::ofstream(tree / name, std::ios::binary) << content;
        }
        const auto iso = scratch_.path() / "image.iso";
        // The paths are put in single quotes for the shell that runs the command.
        const auto out = test::runCommand("genisoimage -quiet -R -J -V GUITEST -o '" + iso.string() + "' '" +
                                          tree.string() + "'");
        // A failing genisoimage is only a non-fatal failure; the path is returned either way.
        EXPECT_EQ(out.status, 0) << out.text;
        return iso;
    }

    static std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened gives an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Both need Open() to have been called, because the page pointers are dereferenced unchecked.
    ui::CVivev& Flash() { return *dialog_->vivev(); }
    ui::CCD& Cd() { return *dialog_->cd(); }

    QStringList TabTitles() {
        QStringList titles;
        for (int i = 0; i < dialog_->tabs()->count(); ++i) {
            titles << dialog_->tabs()->tabText(i);
        }
        return titles;
    }

    // 2048 sectors of 512 bytes make one MiB.
    static constexpr std::uint32_t kMiB = 2048;  // sectors

    ui::testing::ScriptedPrompt prompt_;
    ui::testing::PromptScope scope_;
    test::ScopedNamedObjects namedObjects_{"guitest"};
    platform::sim::SimHost host_;
    ui::CPhiShellDevice device_;
    ui::testing::FakeAdminCheck check_;
    ui::StdImageFiles files_;
    // Holds references to device_, check_, files_ and the host's file system and system, all
    // declared above it and so built before it.
    ui::ShellContext context_{device_, check_, files_, host_.host().fileSystem, host_.host().system};
    std::vector<int> exitCodes_;
    std::vector<std::unique_ptr<sim::VirtualToken>> tokens_;
    test::TempDir scratch_;
    std::unique_ptr<app::CCorvelVivevDlg> dialog_;
};

// token is a local with the default model and only the serial set, unlike the tokens made by
// AddSmallToken.
TEST_F(SimTokenTest, OneSimulatedTokenIsListedWithItsFacts) {
    sim::TokenModel model;
    model.serial = "TV0000000042";
    sim::VirtualToken token(model);
    host_.addToken(token);
    Open();
    // On failure the ids of any prompts shown are printed, which tells why the window asked to
    // exit.
    ASSERT_TRUE(exitCodes_.empty()) << ::testing::PrintToString(prompt_.ids());
    ASSERT_EQ(dialog_->combo()->count(), 1);
    const std::vector<char> letters = host_.lettersOf(0);
    const auto& listed = dialog_->devices().at(0).letters;
    EXPECT_NE(listed.cd, 0);
    EXPECT_NE(listed.flash, 0);
    EXPECT_EQ(dialog_->combo()->itemText(0).toStdString(), ui::ComboLineText(listed));
    ui::ReportList* info = dialog_->general()->list();
    // The general page has seven rows; the values checked come from the default token model.
    ASSERT_EQ(info->rowCount(), 7);
    EXPECT_EQ(info->value(0), "TV0000000042");
    EXPECT_EQ(info->value(1), "Tessora");
    EXPECT_EQ(info->value(2), "128");
    EXPECT_EQ(info->value(4), "HID");
    EXPECT_EQ(info->value(6), "0101_2f1a");
    EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(SimTokenTest, NoSimulatedTokenShowsTheNoDeviceText) {
    Open();
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_TRUE(dialog_->noDeviceText()->isVisible());
    EXPECT_EQ(dialog_->combo()->count(), 0);
}

TEST_F(SimTokenTest, TwoTokensThenRefreshAfterOneIsRemoved) {
    AddSmallToken("TV0000000001");
    sim::VirtualToken& second = AddSmallToken("TV0000000002");
    Open();
    ASSERT_EQ(dialog_->combo()->count(), 2);
    // Taken before the unplug and indexed by unit number, to build the expected tab titles of the
    // token that remains.
    const std::vector<char> firstLetters = host_.lettersOf(0);
    EXPECT_EQ(dialog_->combo()->itemText(1).toStdString(),
              ui::ComboLineText(dialog_->devices().at(1).letters));

    // Selecting the second combo line switches the general page to that token, shown by its
    // serial.
    dialog_->combo()->setCurrentIndex(1);
    EXPECT_EQ(dialog_->general()->list()->value(0), "TV0000000002");

    second.unplug();
    // After the refresh only the first token is listed, and the selection falls back to index 0.
    QTest::mouseClick(dialog_->refreshButton(), Qt::LeftButton);
    ASSERT_EQ(dialog_->combo()->count(), 1);
    EXPECT_EQ(dialog_->selectedIndex(), 0u);
    EXPECT_EQ(dialog_->general()->list()->value(0), "TV0000000001");
    // Each tab title carries the drive letter of its unit; the flash page is titled "Vivev".
    const auto cd = QString("CD (%1:)").arg(QChar(firstLetters.at(UnitOf(sim::UnitKind::CdRom))));
    const auto flash = QString("Vivev (%1:)").arg(QChar(firstLetters.at(UnitOf(sim::UnitKind::Disk))));
    EXPECT_EQ(TabTitles(), (QStringList{"Устройство", cd, flash}));
    EXPECT_TRUE(prompt_.messages.empty());
}

TEST_F(SimTokenTest, FormatWithOkWritesACleanVolumeAndCancelWritesNothing) {
    AddSmallToken();
    Open();
    dialog_->tabs()->setCurrentIndex(dialog_->flashTabIndex());
    const char letter = Flash().driveLetter();

    Flash().labelEdit()->setText("Gui");
    // The scripted prompt consumes answers in order; Ok here confirms the format warning.
    prompt_.answers.push_back(device::MessageAnswer::Ok);
    QTest::mouseClick(Flash().formatButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    // The warning caption names the new label and the drive letter.
    EXPECT_EQ(prompt_.messages[0].caption, std::string("Форматировать Gui (") + letter + ":)");
    const auto fsck = CheckFlash();
    EXPECT_TRUE(fsck.clean) << fsck.text;
    std::u16string written;
    // The volume is looked up through the host's file system by its root path, such as "E:\".
    ASSERT_EQ(host_.host().fileSystem.volumeLabel(std::u16string{static_cast<char16_t>(letter), u':', u'\\'},
                                                  written),
              platform::err::kSuccess);
    EXPECT_EQ(written, u"Gui");
    EXPECT_EQ(Flash().labelEdit()->text(), QString::fromStdU16String(written));  // read back from the volume

    // Snapshot of the first 2048 disk sectors (1 MiB), compared after the cancelled format.
    const auto before = ReadUnit(sim::UnitKind::Disk, 0, 2048);
    Flash().labelEdit()->setText("Other");
    prompt_.answers.push_back(device::MessageAnswer::Cancel);
    QTest::mouseClick(Flash().formatButton(), Qt::LeftButton);
    // messages is not cleared in between, so the second warning is at index 1.
    EXPECT_EQ(prompt_.ids(), (Ids{device::IDS_FORMAT_WARNING, device::IDS_FORMAT_WARNING}));
    EXPECT_EQ(prompt_.messages[1].caption, std::string("Форматировать Other (") + letter + ":)");
    EXPECT_EQ(ReadUnit(sim::UnitKind::Disk, 0, 2048), before);
    // After a cancel, the edit keeps what was typed and is not read back from the volume.
    EXPECT_EQ(Flash().labelEdit()->text(), "Other");
}

TEST_F(SimTokenTest, LoadIsoNeedsTheRightAdministratorPin) {
    struct Case {
        const char* name;
        QString pin;
        Ids ids;
        bool written;
    };
    // The wrong PIN must come first. blank is read once before the loop, and after a successful
    // write the CD unit would no longer match it.
    const std::vector<Case> cases = {
        {"wrong PIN", QStringLiteral("0000"), {device::IDS_PIN_WRONG}, false},
        {"right PIN", QStringLiteral("87654321"), {device::IDS_SUCCESS}, true},
    };
    AddSmallToken();
    Open();
    dialog_->tabs()->setCurrentIndex(dialog_->cdTabIndex());
    const auto iso = MakeIso({{"HELLO.TXT", "hello"}, {"DATA.BIN", std::string(70000, 'd')}});
    const auto image = ReadFile(iso);
    // The image's length rounded up to whole CD blocks: an image of 4097 bytes needs 3 blocks.
    const auto blocks = static_cast<std::uint16_t>((image.size() + 2047) / 2048);
    const auto blank = ReadUnit(sim::UnitKind::CdRom, 0, blocks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each case so that index 0 holds this case's message.
        prompt_.messages.clear();
        // The scripted file dialog returns this path when the window asks for an image.
        prompt_.file = iso.string();
        AnswerPinDialogWith(prompt_, c.pin);
        QTest::mouseClick(Cd().loadIsoButton(), Qt::LeftButton);
        ASSERT_EQ(prompt_.ids(), c.ids);
        EXPECT_EQ(prompt_.messages[0].caption, "Tessora Vivev");
        auto cd = ReadUnit(sim::UnitKind::CdRom, 0, blocks);
        if (c.written) {
            // The last block read is padded past the image, so the read is cut to the image's
            // length before comparing.
            cd.resize(image.size());
            EXPECT_EQ(cd, image);
        } else {
            EXPECT_EQ(cd, blank);
        }
    }
}

TEST_F(SimTokenTest, ChangeCdSizeStoresTheNewSizeForTheNextAttach) {
    sim::VirtualToken& token = AddSmallToken();
    Open();
    dialog_->tabs()->setCurrentIndex(dialog_->cdTabIndex());
    // One step up from the size shown on open gives 256.
    QTest::mouseClick(Cd().upDown()->upButton(), Qt::LeftButton);
    ASSERT_EQ(Cd().sizeEdit()->text(), "256");
    AnswerPinDialogWith(prompt_, QStringLiteral("0000"));
    QTest::mouseClick(Cd().resizeButton(), Qt::LeftButton);
    // With a wrong PIN the resize is refused, and only the PIN error is shown.
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_PIN_WRONG});

    prompt_.messages.clear();
    // One step down puts the size back at 128 for the attempt with the right PIN.
    QTest::mouseClick(Cd().upDown()->downButton(), Qt::LeftButton);
    AnswerPinDialogWith(prompt_, QStringLiteral("87654321"));
    QTest::mouseClick(Cd().resizeButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_SUCCESS_REPLUG});
    EXPECT_EQ(prompt_.messages[0].caption, "Tessora Vivev");

    // The new size only shows after the token is attached again: 128 * 2048 = 262144 sectors.
    token.replug();
    std::uint64_t cdSectors = 0;
    for (const auto& u : token.units()) {
        cdSectors = u.kind == sim::UnitKind::CdRom ? u.sectors : cdSectors;
    }
    EXPECT_EQ(cdSectors, 128u * kMiB);
}

TEST_F(SimTokenTest, OpenShowsTheVolumesInTheFileManager) {
    // The recording launcher collects the folders handed to the file manager instead of showing
    // them.
    test::RecordingLauncher launcher;
    platform::sim::ShowExtractedCopies(host_.config());
    AddSmallToken();
    Open();

    // Nothing on either volume yet: the file manager cannot be shown anything.
    struct Case {
        const char* name;
        std::function<QPushButton*()> button;
    };
    // Each case clicks one page's open button.
    const std::vector<Case> pages = {
        {"flash page", [this] { return Flash().openButton(); }},
        {"CD-ROM page", [this] { return Cd().openButton(); }},
    };
    for (const auto& c : pages) {
        SCOPED_TRACE(c.name);
        prompt_.messages.clear();
        QTest::mouseClick(c.button(), Qt::LeftButton);
        // With nothing formatted or written, each open button shows only the explorer error, under
        // the application title set in the constructor.
        ASSERT_EQ(prompt_.ids(), Ids{device::IDS_OPEN_EXPLORER_ERROR});
        EXPECT_EQ(prompt_.messages[0].caption, "vivev-gui");
    }
    EXPECT_TRUE(launcher.launches().empty());

    // A formatted flash volume and a written CD image are shown as read-only copies.
    prompt_.messages.clear();
    dialog_->tabs()->setCurrentIndex(dialog_->flashTabIndex());
    Flash().labelEdit()->setText("FILES");
    prompt_.answers.push_back(device::MessageAnswer::Ok);
    QTest::mouseClick(Flash().formatButton(), Qt::LeftButton);
    const std::map<std::string, std::string> isoFiles = {{"README.TXT", "read me"}, {"TOOL.BIN", "tool"}};
    prompt_.file = MakeIso(isoFiles).string();
    AnswerPinDialogWith(prompt_, QStringLiteral("87654321"));
    dialog_->tabs()->setCurrentIndex(dialog_->cdTabIndex());
    QTest::mouseClick(Cd().loadIsoButton(), Qt::LeftButton);
    // messages was cleared only once before the format, so both the format warning and the image
    // write's success are listed.
    ASSERT_EQ(prompt_.ids(), (Ids{device::IDS_FORMAT_WARNING, device::IDS_SUCCESS}));

    prompt_.messages.clear();
    // Both buttons are clicked with messages clear; the launches follow the order of pages, flash
    // first.
    for (const auto& c : pages) {
        QTest::mouseClick(c.button(), Qt::LeftButton);
    }
    EXPECT_TRUE(prompt_.messages.empty()) << ::testing::PrintToString(prompt_.ids());
    const auto launched = launcher.waitForLaunches(2);
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(std::filesystem::path(launched[0]).filename(), std::string(1, Flash().driveLetter()));
    // The freshly formatted flash volume gives an empty tree, while the CD copy holds exactly the
    // ISO's files.
    EXPECT_TRUE(test::RecordingLauncher::treeOf(launched[0]).empty());
    EXPECT_EQ(std::filesystem::path(launched[1]).filename(), std::string(1, Cd().driveLetter()));
    EXPECT_EQ(test::RecordingLauncher::treeOf(launched[1]), isoFiles);
    // No entry in either copied folder is writable, so both volumes are shown read-only.
    for (const auto& folder : launched) {
        EXPECT_TRUE(test::RecordingLauncher::writableEntries(folder).empty()) << folder;
    }
}

}  // namespace
}  // namespace vivev::gui_testing
