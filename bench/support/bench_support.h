#pragma once
// Pieces the benchmarks share: a temporary folder, running a command, and a real ISO image of a
// given size filled with pseudo-random bytes so every block really is written.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vivev::bench {

namespace fs = std::filesystem;

// The tests' private temporary folder.
using TempDir = vivev::test::TempDir;

inline int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// An ISO of about `bytes` holding one file, written as `dir`/image.iso.
inline fs::path makeIso(const fs::path& dir, std::uint64_t bytes) {
    constexpr std::size_t kPiece = 64 * 1024;
    const auto tree = dir / "tree";
    fs::create_directories(tree);
    {
        std::FILE* f = std::fopen((tree / "payload.bin").c_str(), "wb");
        if (f == nullptr) {
            throw std::runtime_error("cannot create the payload file");
        }
        std::mt19937_64 gen(42);
        std::vector<std::uint64_t> buf(kPiece / 8);
        const std::uint64_t payload = bytes - (1 << 20);  // room for the volume descriptors
        for (std::uint64_t at = 0; at < payload; at += kPiece) {
            for (auto& w : buf) {
                w = gen();
            }
            std::fwrite(buf.data(), 1, kPiece, f);
        }
        std::fclose(f);
    }
    const auto iso = dir / "image.iso";
    if (run("genisoimage -quiet -R -o '" + iso.string() + "' '" + tree.string() + "'") != 0) {
        throw std::runtime_error("genisoimage failed");
    }
    fs::remove_all(tree);
    return iso;
}

}  // namespace vivev::bench
