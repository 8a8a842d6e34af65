// Judges for formatted volumes: fsck.fat -n on a partition cut out of an image, and mtools reading
// the partition in place. Used by the storage unit and integration tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vivev::test {

struct CommandOutput {
    int status = -1;   // exit status, -1 when the command did not run or was killed
    std::string text;  // stdout and stderr together
};

CommandOutput runCommand(const std::string& command);

// Copies `length` bytes from `offset` of `source` into a new sparse file `target`, copying only
// the data the source holds (holes stay holes).
void extractRange(const std::filesystem::path& source, std::uint64_t offset, std::uint64_t length,
                  const std::filesystem::path& target);

struct FsckResult {
    int status = -1;
    bool clean = false;  // status 0 and nothing but the version and summary lines
    std::string text;
};

// Runs fsck.fat -n on the partition at `offset`/`length` bytes of the image.
FsckResult fsckPartition(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t length,
                         const std::filesystem::path& scratch);

// Runs an mtools command ("mdir", "minfo") on the partition at `offset` of the image.
CommandOutput mtools(const std::string& tool, const std::filesystem::path& image, std::uint64_t offset);

// The partition table's first entry of an image: start and length in sectors.
struct FirstPartition {
    std::uint32_t startSector = 0;
    std::uint32_t sectors = 0;
    std::uint8_t type = 0;
};
FirstPartition readFirstPartition(const std::filesystem::path& image);

}  // namespace vivev::test
