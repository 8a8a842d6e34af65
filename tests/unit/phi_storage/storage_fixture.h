// The flash-controller API on a simulated machine with one virtual token, plus readers of the
// token's units for checking what the storage entry points wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "phi/storage/phi_storage_api.h"
#include "sim/firmware/protocol.h"
#include "tests/support/fat_check.h"
#include "tests/unit/phi/phi_fixture.h"

namespace vivev::phi::testing {

inline constexpr std::uint64_t kMiB = 2048;  // sectors

class StorageTest : public PhiTest {
protected:
    // Adds the token, opens the session (privileged) and notes its letters.
    vsim::VirtualToken& plug(vsim::TokenModel model = {}) {
        vsim::VirtualToken& t = addToken(std::move(model));
        token_ = &t;
        start();
        return t;
    }

    vsim::VirtualToken& token() { return *token_; }

    std::uint8_t unitOf(vsim::UnitKind kind) {
        for (const auto& u : token_->units()) {
            if (u.kind == kind) {
                return u.number;
            }
        }
        throw std::runtime_error("token has no such unit");
    }
    std::uint8_t cdUnit() { return unitOf(vsim::UnitKind::CdRom); }
    std::uint8_t diskUnit() { return unitOf(vsim::UnitKind::Disk); }
    char letterOf(std::uint8_t unit) { return host().lettersOf(0).at(unit); }
    char cdLetter() { return letterOf(cdUnit()); }
    char diskLetter() { return letterOf(diskUnit()); }

    std::uint64_t unitSectors(std::uint8_t unit) {
        for (const auto& u : token_->units()) {
            if (u.number == unit) {
                return u.sectors;
            }
        }
        return 0;
    }

    // Reads `count` blocks of the unit's own block size with READ(10).
    std::vector<std::uint8_t> readBlocks(std::uint8_t unit, std::uint32_t lba, std::uint16_t count) {
        std::uint32_t blockSize = 512;
        for (const auto& u : token_->units()) {
            if (u.number == unit) {
                blockSize = u.blockSize;
            }
        }
        const auto cdb = vsim::proto::cmd::read10(lba, count);
        auto r = token_->scsi(unit, cdb, {}, std::uint32_t{count} * blockSize);
        if (r.io != vsim::IoStatus::Ok || r.status != 0) {
            throw std::runtime_error("READ(10) failed");
        }
        return r.data;
    }

    // Copies the first `prefixSectors` of a disk unit into a sparse file as large as the unit; an
    // empty file system keeps everything a checker reads there.
    void dumpDisk(std::uint8_t unit, const std::filesystem::path& path,
                  std::uint64_t prefixSectors = 96 * kMiB) {
        const std::uint64_t sectors = unitSectors(unit);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
            throw std::runtime_error("cannot create dump");
        }
        const std::uint64_t upTo = std::min(sectors, prefixSectors);
        constexpr std::uint16_t kStep = 128;
        for (std::uint64_t at = 0; at < upTo; at += kStep) {
            const auto n = static_cast<std::uint16_t>(std::min<std::uint64_t>(kStep, upTo - at));
            const auto data = readBlocks(unit, static_cast<std::uint32_t>(at), n);
            bool zero = true;
            for (const auto b : data) {
                if (b != 0) {
                    zero = false;
                    break;
                }
            }
            if (!zero && ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at * 512)) !=
                             static_cast<ssize_t>(data.size())) {
                throw std::runtime_error("cannot write dump");
            }
        }
        ::close(fd);
    }

    struct DiskCheck {
        test::FsckResult fsck;
        test::CommandOutput mdir;
        test::FirstPartition partition;
    };

    // fsck.fat and mdir on the disk unit's first partition.
    DiskCheck checkDisk(const test::TempDir& dir) {
        const auto image = dir.path() / "disk.img";
        dumpDisk(diskUnit(), image);
        DiskCheck c;
        c.partition = test::readFirstPartition(image);
        const std::uint64_t offset = std::uint64_t{c.partition.startSector} * 512;
        c.fsck = test::fsckPartition(image, offset, std::uint64_t{c.partition.sectors} * 512, dir.path());
        c.mdir = test::mtools("mdir", image, offset);
        return c;
    }

private:
    vsim::VirtualToken* token_ = nullptr;
};

}  // namespace vivev::phi::testing
