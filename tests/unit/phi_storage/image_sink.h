// A sector sink on a sparse image file, for testing the formatter against real file-system
// checkers. Range clears punch holes, as a controller that clears ranges would leave zeros.
#pragma once

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "phi/storage/fat_format.h"

namespace vivev::test {

class ImageSink : public phi::storage::ISectorSink {
public:
    ImageSink(const std::filesystem::path& path, std::uint64_t sectors) : sectors_(sectors) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(sectors * 512)) != 0) {
            throw std::runtime_error("cannot create image");
        }
    }
    ~ImageSink() override { ::close(fd_); }
    ImageSink(const ImageSink&) = delete;
    ImageSink& operator=(const ImageSink&) = delete;

    // Fills the first `bytes` of the image with a non-zero pattern, standing for an old volume.
    void fillGarbage(std::uint64_t bytes) {
        std::vector<std::uint8_t> buf(1 << 20, 0xAB);
        for (std::uint64_t at = 0; at < bytes; at += buf.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes - at));
            if (::pwrite(fd_, buf.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
                throw std::runtime_error("cannot fill image");
            }
        }
    }

    std::int32_t writeSectors(std::uint32_t lba, std::span<const std::uint8_t> data) override {
        if (const auto rc = nextResult(); rc != 0) {
            return rc;
        }
        ++writes;
        checkInside(lba, data.size() / 512);
        if (::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(lba) * 512) !=
            static_cast<ssize_t>(data.size())) {
            return 29;
        }
        return 0;
    }

    std::int32_t clearRange(std::uint8_t unit, std::uint32_t start, std::uint32_t count) override {
        if (const auto rc = nextResult(); rc != 0) {
            return rc;
        }
        ++clears;
        lastUnit = unit;
        checkInside(start, count);
        if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start) * 512,
                        static_cast<off_t>(count) * 512) != 0) {
            return 29;
        }
        return 0;
    }

    int writes = 0;
    int clears = 0;
    int calls = 0;
    bool outside = false;  // a command reached past the unit's end
    std::optional<std::uint8_t> lastUnit;
    int failAtCall = 0;  // 1-based call that fails with failResult; 0 never
    std::int32_t failResult = -2;

private:
    std::int32_t nextResult() {
        ++calls;
        return calls == failAtCall ? failResult : 0;
    }
    void checkInside(std::uint64_t start, std::uint64_t count) {
        if (start + count > sectors_) {
            outside = true;
        }
    }
    int fd_ = -1;
    std::uint64_t sectors_;
};

}  // namespace vivev::test
