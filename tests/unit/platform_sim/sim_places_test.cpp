// Device nodes and mount points of token units, and the file-system port of units whose volumes the
// operating system mounts (real tokens), on a token link whose volumes a test sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "platform/machine_view/sim_host.h"
#include "platform/places.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/platform_sim/sim_fixture.h"

namespace vivev::platform::sim::test {
namespace {

// Volumes as a test says they are: places per unit, mounted or not.
class SetVolumes final : public ITokenVolumes {
public:
    std::map<std::uint8_t, UnitPlace> places;
    DiskSpace mountedSpace{3u << 20, 8u << 20, 3u << 20};

    UnitPlace place(std::uint8_t unit) override { return places.count(unit) ? places[unit] : UnitPlace{}; }
    ErrorCode unmount(std::uint8_t) override { return err::kSuccess; }
    ErrorCode mount(std::uint8_t) override { return err::kSuccess; }
    ErrorCode space(std::uint8_t unit, DiskSpace& out) override {
        if (place(unit).mountPoint.empty()) {
            return err::kNotReady;
        }
        out = mountedSpace;
        return err::kSuccess;
    }
    ErrorCode show(std::uint8_t) override { return err::kSuccess; }
};

// A token of this process seen through volumes the test sets; `readable` false stands for a user
// who may not open the unit nodes (nothing reaches the units).
class LinkWithVolumes final : public ITokenLink {
public:
    explicit LinkWithVolumes(vivev::sim::VirtualToken& token) : local_(token) {}
    SetVolumes set;
    bool readable = true;

    bool attached() override { return local_.attached(); }
    std::uint32_t generation() override { return local_.generation(); }
    TokenSnapshot snapshot() override { return local_.snapshot(); }
    vivev::sim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override {
        return local_.stringDescriptor(index, language);
    }
    vivev::sim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                                std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength) override {
        if (!readable) {
            vivev::sim::ScsiResult refused;
            refused.io = vivev::sim::IoStatus::NoInterface;
            return refused;
        }
        return local_.scsi(unit, cdb, dataOut, dataInLength);
    }
    vivev::sim::IoStatus hidWrite(std::span<const std::uint8_t> report) override {
        return local_.hidWrite(report);
    }
    vivev::sim::ByteResult hidRead() override { return local_.hidRead(); }
    ITokenVolumes* volumes() override { return &set; }

private:
    LocalTokenLink local_;
};

class Places : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_shared<LinkWithVolumes>(token_);
        // Disk unit 0 (flash, F:) with one partition, CD-ROM unit 1 (E:).
        link_->set.places[0] = UnitPlace{"/dev/sdb1", "", {"/dev/sdb", "/dev/sdb1"}};
        link_->set.places[1] = UnitPlace{"/dev/sr0", "", {"/dev/sr0"}};
        machine_.addToken(link_, TokenOptions{{'F', 'E'}, false});
    }
    IDrivePlaces& places() { return *machine_.host().drivePlaces; }

    vivev::sim::VirtualToken token_{smallToken(0)};
    std::shared_ptr<LinkWithVolumes> link_;
    SimHost machine_;
    vivev::test::TempDir dir_;
};

TEST_F(Places, NodesAndMountPointsNameTheirUnitsLetter) {
    const auto mount = dir_.path() / "VIVEV";
    std::filesystem::create_directory(mount);
    std::filesystem::create_directory(dir_.path() / "other");
    std::filesystem::create_directory_symlink(mount, dir_.path() / "link");
    link_->set.places[0].mountPoint = mount.string();

    const auto flash = places().place('F');
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->node, "/dev/sdb1");
    EXPECT_EQ(flash->mountPoint, mount.string());
    EXPECT_FALSE(places().place('C'));  // the system disk is no token unit

    struct Case {
        std::string path;
        char letter;
    };
    for (const Case& c :
         {Case{"/dev/sdb1", 'F'}, Case{"/dev/sdb", 'F'}, Case{"/dev/sr0", 'E'}, Case{mount.string(), 'F'},
          Case{mount.string() + "//", 'F'}, Case{(dir_.path() / "link").string(), 'F'}, Case{"/dev/sdb2", 0},
          Case{(dir_.path() / "other").string(), 0}, Case{"/", 0}, Case{"", 0}}) {
        EXPECT_EQ(places().letterOf(c.path), c.letter) << c.path;
    }
}

TEST_F(Places, SimulatedTokensNameNoNodes) {
    SimHost simulated;
    vivev::sim::VirtualToken token(smallToken(1));
    simulated.addToken(token);
    IDrivePlaces* p = simulated.host().drivePlaces;
    ASSERT_NE(p, nullptr);
    for (char letter : simulated.lettersOf(0)) {
        EXPECT_FALSE(p->place(letter)) << letter;
    }
    EXPECT_EQ(p->letterOf("/dev/sdb"), 0);
}

// Space and label of a unit by whether its volume can be read here and whether it is mounted. The
// unit holds no file system the volume reader knows, so a readable unit has no label either.
TEST_F(Places, SpaceOfAMountedUnitEvenWhenItCannotBeRead) {
    struct Case {
        const char* name;
        bool readable;
        bool mounted;
        bool answers;
    };
    for (const Case& c :
         {Case{"ReadableNotMounted", true, false, false}, Case{"ReadableMounted", true, true, true},
          Case{"UnreadableMounted", false, true, true}, Case{"UnreadableNotMounted", false, false, false}}) {
        SCOPED_TRACE(c.name);
        link_->readable = c.readable;
        link_->set.places[0].mountPoint = c.mounted ? dir_.path().string() : "";
        DiskSpace space;
        std::u16string label = u"before";
        const ErrorCode spaceError = machine_.host().fileSystem.diskFreeSpace(u"F:\\", space);
        const ErrorCode labelError = machine_.host().fileSystem.volumeLabel(u"F:\\", label);
        EXPECT_EQ(spaceError == err::kSuccess, c.answers) << spaceError;
        EXPECT_EQ(labelError == err::kSuccess, c.answers) << labelError;
        if (c.answers) {
            EXPECT_EQ(space.freeBytesAvailable, link_->set.mountedSpace.freeBytesAvailable);
            EXPECT_EQ(space.totalBytes, link_->set.mountedSpace.totalBytes);
            EXPECT_EQ(label, u"");
        }
    }
}

}  // namespace
}  // namespace vivev::platform::sim::test
