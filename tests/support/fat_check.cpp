/*
 * Helpers that run external tools on disk images and judge what they print. runCommand runs a
 * shell command and returns its merged output and exit status, and the other helpers build on it.
 * fsckPartition first cuts the partition out with extractRange, which copies only the data regions
 * of a sparse source so holes stay holes. It then runs fsck.fat -n on that copy and deletes it.
 * mtools reads a partition in place at a byte offset instead, and readFirstPartition reads the
 * MBR's first entry so callers can work out that offset.
 */
#include "tests/support/fat_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vivev::test {

CommandOutput runCommand(const std::string& command) {
    CommandOutput out;
    // Stderr is merged into the captured text. The string goes to the shell, so callers
    // single-quote the paths they pass.
    const std::string full = command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    // When popen fails, status stays -1 and text stays empty.
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        out.text.append(buf.data(), n);
    }
    const int raw = ::pclose(pipe);
    // A command killed by a signal has no exit status and also reports -1.
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

void extractRange(const std::filesystem::path& source, std::uint64_t offset, std::uint64_t length,
                  const std::filesystem::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        throw std::runtime_error("extractRange: cannot open files");
    }
    // Sizing the target first makes the whole range exist, with holes wherever nothing is copied
    // below.
    if (::ftruncate(out, static_cast<off_t>(length)) != 0) {
        throw std::runtime_error("extractRange: ftruncate failed");
    }
    std::vector<char> buf(1 << 20);
    const auto end = static_cast<off_t>(offset + length);
    off_t pos = static_cast<off_t>(offset);
    while (pos < end) {
        // SEEK_DATA finds the next data at or after pos. Either -1, when no data is left, or data
        // beyond the range ends the copy.
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= end) {
            break;
        }
        // A data run lasts until the next hole, clamped to the end of the range.
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > end) {
            hole = end;
        }
        for (off_t at = data; at < hole;) {
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
            const ssize_t got = ::pread(in, buf.data(), want, at);
            if (got <= 0) {
                throw std::runtime_error("extractRange: read failed");
            }
            // Target offsets are relative to the range. With offset 1 MiB, source data at 1.5 MiB
            // lands at 0.5 MiB in the target.
            if (::pwrite(out, buf.data(), static_cast<std::size_t>(got), at - static_cast<off_t>(offset)) !=
                got) {
                throw std::runtime_error("extractRange: write failed");
            }
            at += got;
        }
        pos = hole;
    }
    ::close(in);
    ::close(out);
}

FsckResult fsckPartition(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t length,
                         const std::filesystem::path& scratch) {
    const auto part = scratch / "partition.img";
    extractRange(image, offset, length, part);
    // With -n, fsck.fat checks without changing anything. The cut-out copy is removed once its
    // output is captured.
    const CommandOutput out = runCommand("fsck.fat -n '" + part.string() + "'");
    std::filesystem::remove(part);
    FsckResult r;
    r.status = out.status;
    r.text = out.text;
    std::istringstream lines(out.text);
    std::string line;
    int count = 0;
    bool onlyExpected = true;
    while (std::getline(lines, line)) {
        ++count;
        const bool version = line.starts_with("fsck.fat ");
        const bool summary =
            line.find(" clusters") != std::string::npos && line.find(" files, ") != std::string::npos;
        if (!version && !summary) {
            onlyExpected = false;
        }
    }
    // Clean means exactly two lines: the version banner and the summary with its file and cluster
    // counts. Any warning or repair note adds a line and fails the check.
    r.clean = out.status == 0 && onlyExpected && count == 2;
    return r;
}

CommandOutput mtools(const std::string& tool, const std::filesystem::path& image, std::uint64_t offset) {
    // @@offset tells mtools where the partition starts inside the image, MTOOLS_SKIP_CHECK=1 turns
    // off its sanity checks, and :: names the root of that drive.
    return runCommand("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image.string() + "@@" +
                      std::to_string(offset) + "' ::");
}

FirstPartition readFirstPartition(const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::array<unsigned char, 512> mbr{};
    in.read(reinterpret_cast<char*>(mbr.data()), mbr.size());
    // MBR fields are little-endian, so byte at+3 is the most significant.
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(mbr[at]) | (static_cast<std::uint32_t>(mbr[at + 1]) << 8) |
               (static_cast<std::uint32_t>(mbr[at + 2]) << 16) |
               (static_cast<std::uint32_t>(mbr[at + 3]) << 24);
    };
    FirstPartition p;
    // The first entry sits at 0x1BE, with the type at +4, the start LBA at +8 and the sector count
    // at +12. A file shorter than 512 bytes leaves the rest of the zero-initialised array, and so
    // these fields, at zero.
    p.type = mbr[0x1BE + 4];
    p.startSector = le32(0x1BE + 8);
    p.sectors = le32(0x1BE + 12);
    return p;
}

}  // namespace vivev::test
