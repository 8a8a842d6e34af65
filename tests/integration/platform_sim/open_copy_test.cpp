// "Open" on the simulated host: a token volume is shown as a read-only extracted copy in the file
// manager. Volumes written through the API (FAT format plus files put in by mcopy, an ISO image made
// by genisoimage) must arrive in the launcher's folder file for file, and nothing may pass for a
// success that did not start the file manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/sim/sim_host.h"
#include "tests/support/recording_launcher.h"
#include "tests/unit/phi_storage/storage_fixture.h"

namespace vivev::phi::testing {
namespace {

using Tree = std::map<std::string, std::string>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds `tree` under `root`: an entry whose content is "<dir>" becomes a directory, and any other
// entry becomes a file holding that content. Parent directories are created first, so the order of
// entries does not matter.
void writeTree(const std::filesystem::path& root, const Tree& tree) {
    for (const auto& [rel, content] : tree) {
        if (content == "<dir>") {
            std::filesystem::create_directories(root / rel);
        } else {
            std::filesystem::create_directories((root / rel).parent_path());
            std::ofstream(root / rel, std::ios::binary) << content;
        }
    }
}

// BIG.BIN holds 70003 bytes, more than the 65536-byte chunk that putFilesOnFlash writes back at a
// time. EMPTY.TXT covers a zero-length file.
const Tree kFiles = {
    {"README.TXT", "hello from the token\n"},
    {"DOCS", "<dir>"},
    {"DOCS/BIG.BIN", std::string(70000, 'x') + "end"},
    {"DOCS/EMPTY.TXT", ""},
};

class OpenCopyTest : public StorageTest {
protected:
    // The machine is set to ExtractCopy before the token is plugged, so every test opens volumes
    // as extracted copies.
    void SetUp() override {
        StorageTest::SetUp();
        psim::MachineConfig cfg;
        cfg.fileManager = psim::FileManagerMode::ExtractCopy;
        machine(cfg);
        vsim::TokenModel model;
        model.flashSectors = 64 * kMiB;
        model.cdSectors = 8 * kMiB;
        plug(model);
    }

    platform::IFileSystem& fs() { return host().host().fileSystem; }

    // Builds the drive root in UTF-16, for example 'E' gives u"E:\\".
    static std::u16string root(char letter) { return {static_cast<char16_t>(letter), u':', u'\\'}; }

    void formatFlash() { ASSERT_EQ(Phi_FormatPartition(diskLetter(), "FLASH", 5), PHI_OK); }

    // Puts `tree` on the formatted flash volume with mcopy: the unit is dumped, changed and written
    // back with WRITE(10).
    void putFilesOnFlash(const Tree& tree) {
        // mcopy edits this file, so the unit is dumped into it first.
        const auto image = scratch_.path() / "disk.img";
        dumpDisk(diskUnit(), image);
        const auto partition = test::readFirstPartition(image);
        const auto src = scratch_.path() / "src";
        writeTree(src, tree);
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(src)) {
            names += " '" + e.path().string() + "'";
        }
        // The partition's byte offset goes after "@@", for example startSector 2048 gives 1048576.
        // Each top-level entry of src is quoted and copied to "::/" with -s (recursive), so
        // subfolders come along. Paths are wrapped in single quotes, so they must not contain one.
        const auto out = test::runCommand("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image.string() + "@@" +
                                          std::to_string(std::uint64_t{partition.startSector} * 512) + "'" +
                                          names + " ::/");
        ASSERT_EQ(out.status, 0) << out.text;
        const auto bytes = readFile(image);
        // 128 sectors of 512 bytes make 65536 bytes, which matches the transfer length of 128 in
        // the CDB.
        constexpr std::size_t kStep = 128 * 512;
        for (std::size_t at = 0; at < bytes.size(); at += kStep) {
            const auto chunk = std::span(bytes).subspan(at, kStep);
            if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; })) {
                continue;  // mcopy only adds: a chunk that is zero now was zero before
            }
            const auto lba = static_cast<std::uint32_t>(at / 512);
            // This is WRITE(10): opcode 0x2A, the LBA big-endian in bytes 2 to 5, and the sector
            // count in bytes 7 and 8. For example, at = 131072 gives LBA 256, encoded as 0,0,1,0.
            const std::uint8_t cdb[10] = {0x2A,
                                          0,
                                          static_cast<std::uint8_t>(lba >> 24),
                                          static_cast<std::uint8_t>(lba >> 16),
                                          static_cast<std::uint8_t>(lba >> 8),
                                          static_cast<std::uint8_t>(lba),
                                          0,
                                          0,
                                          128,
                                          0};
            const auto r = token().scsi(diskUnit(), cdb, chunk, 0);
            ASSERT_EQ(r.io, vsim::IoStatus::Ok);
            ASSERT_EQ(r.status, 0);
        }
    }

    // Writes a genisoimage image of `tree` into the CD-ROM unit through the API.
    void loadIso(const Tree& tree) {
        // The tree goes in its own folder, separate from putFilesOnFlash's "src".
        const auto src = scratch_.path() / "iso";
        writeTree(src, tree);
        const auto iso = scratch_.path() / "image.iso";
        // -R and -J add Rock Ridge and Joliet names, so the extracted copy keeps the tree's names.
        const auto out = test::runCommand("genisoimage -quiet -R -J -V VIVEV -o '" + iso.string() + "' '" +
                                          src.string() + "'");
        ASSERT_EQ(out.status, 0) << out.text;
        auto bytes = readFile(iso);
        // Rounds the image up to whole 32-block groups of 2048 bytes, padding with zeros. For
        // example, a 100000-byte image becomes 131072 bytes and is written in two calls, at blocks
        // 0 and 32.
        bytes.resize((bytes.size() + 32 * 2048 - 1) / (32 * 2048) * (32 * 2048), 0);
        for (std::uint32_t block = 0; block * 2048 < bytes.size(); block += 32) {
            ASSERT_EQ(Phi_WriteBlockCDROM(cdLetter(), block, 32, bytes.data() + std::size_t{block} * 2048),
                      PHI_OK);
        }
        // Signals the new medium after the last block is written, so the host reads the complete
        // image.
        ASSERT_EQ(Phi_SetDevice_MediaChanged(cdLetter()), PHI_OK);
    }

    // Opens the drive and checks that the launcher got a read-only copy holding exactly `expected`.
    void expectOpensAs(char letter, const Tree& expected) {
        ASSERT_EQ(fs().startFileManager(root(letter)), platform::err::kSuccess);
        // Exactly one launch is expected. More or fewer means startFileManager launched the wrong
        // number of times.
        const auto launched = launcher_.waitForLaunches(1);
        ASSERT_EQ(launched.size(), 1u);
        const std::filesystem::path folder = launched[0];
        // The copy's folder is named after the drive letter alone.
        EXPECT_EQ(folder.filename(), std::string(1, letter));
        EXPECT_EQ(test::RecordingLauncher::treeOf(folder), expected);
        // An empty list means nothing in the copy is writable, which is what makes the copy
        // read-only.
        EXPECT_EQ(test::RecordingLauncher::writableEntries(folder), std::vector<std::string>{});
        // The image the files came from is gone; the copy stays for the file manager.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
        // The host side must also record exactly one launch, for this drive root.
        EXPECT_EQ(host().fileManagerLaunches(), std::vector<std::u16string>{root(letter)});
    }

    // Holds the dumped disk, the ISO and the source trees of one fixture instance.
    test::TempDir scratch_;
    // Records what the launcher was asked to open and which extracted copies still exist.
    test::RecordingLauncher launcher_;
};

// Covers nested folders, a file larger than one write chunk and an empty file on FAT.
TEST_F(OpenCopyTest, FlashVolumeWithFilesOpensAsAReadOnlyCopy) {
    formatFlash();
    putFilesOnFlash(kFiles);
    expectOpensAs(diskLetter(), kFiles);
}

// A formatted volume with no files must still open, as an empty folder rather than an error.
TEST_F(OpenCopyTest, EmptyFlashVolumeOpensAsAnEmptyFolder) {
    formatFlash();
    expectOpensAs(diskLetter(), {});
}

TEST_F(OpenCopyTest, CdVolumeOpensAsAReadOnlyCopyOfTheImage) {
    loadIso(kFiles);
    expectOpensAs(cdLetter(), kFiles);
}

// Each case must return its own error code, start no file manager and leave no extracted copy
// behind.
TEST_F(OpenCopyTest, FailuresAreReportedAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<char()> letter;
        platform::ErrorCode expected;
    };
    // Letters are computed lazily, after SetUp has plugged the fresh token.
    const auto flash = [this] { return diskLetter(); };
    const auto cd = [this] { return cdLetter(); };
    const std::vector<Case> cases = {
        {"unformatted flash volume", [] {}, flash, platform::err::kUnrecognizedVolume},
        {"CD-ROM unit without an image", [] {}, cd, platform::err::kUnrecognizedVolume},
        {"no such drive letter", [] {}, [] { return 'Q'; }, platform::err::kPathNotFound},
        {"the system disk holds no token volume", [] {}, [] { return 'C'; }, platform::err::kPathNotFound},
        {"launcher missing",
         [this] {
             formatFlash();
             ::setenv("VIVEV_FILE_MANAGER", (scratch_.path() / "no-such-launcher").c_str(), 1);
         },
         flash, platform::err::kFileNotFound},
        {"launcher fails (no desktop to open folders with)",
         [this] {
             formatFlash();
             const auto failing = scratch_.path() / "failing-launcher";
             std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
             std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
             ::setenv("VIVEV_FILE_MANAGER", failing.c_str(), 1);
         },
         flash, platform::err::kGenFailure},
        {"read error on the medium",
         [this] {
             formatFlash();
             // 0x28 is the SCSI READ(10) opcode, so the medium's reads are faulted.
             token().injectFault({.cdbPrefix = {0x28}, .times = 0});
         },
         flash, platform::err::kIoDevice},
        {"extraction tools missing",
         [this] {
             formatFlash();
             ::setenv("PATH", scratch_.path().c_str(), 1);
         },
         flash, platform::err::kFileNotFound},
        {"token unplugged",
         [this] {
             formatFlash();
             token().unplug();
         },
         flash, platform::err::kPathNotFound},
    };
    // PATH is saved here because two cases overwrite it.
    const std::string path = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly set-up machine and token, so faults, unplugs and
        // formats from earlier cases do not carry over.
        TearDown();
        SetUp();
        // The letter is taken before arrange runs, so the "token unplugged" case still targets the
        // letter the token had.
        const char letter = c.letter();
        c.arrange();
        EXPECT_EQ(fs().startFileManager(root(letter)), c.expected);
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("VIVEV_FILE_MANAGER", (launcher_.log().parent_path() / "launcher").c_str(), 1);
        // PATH and the launcher variable are restored first, so these checks and the next case run
        // with a normal environment.
        EXPECT_EQ(launcher_.copiesLeft(), 0u);
        EXPECT_TRUE(host().fileManagerLaunches().empty());
    }
    // Across all the cases, the launcher must never have been invoked.
    EXPECT_TRUE(launcher_.launches().empty());
}

}  // namespace
}  // namespace vivev::phi::testing
