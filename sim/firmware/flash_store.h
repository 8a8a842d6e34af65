// The token's flash: one sparse backing file. A small header keeps what the controller stores outside
// the partitions (its "INFO" page and default interface), so a token can be reopened later.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/firmware/flash_file.h"

namespace vivev::sim {

class FlashStore {
public:
    static constexpr std::size_t kInfoLength = 512;
    using InfoPage = std::array<std::uint8_t, kInfoLength>;

    // Opens (or creates) `path` for `sectors` 512-byte sectors; an empty path makes a temporary file
    // that is removed with the store. Throws std::system_error / std::runtime_error on failure.
    FlashStore(const std::string& path, std::uint64_t sectors);
    ~FlashStore();
    FlashStore(const FlashStore&) = delete;
    FlashStore& operator=(const FlashStore&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t sectors() const { return sectors_; }

    // Byte ranges within the flash; throw std::system_error on I/O failure, std::out_of_range past the end.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    void write(std::uint64_t offset, std::span<const std::uint8_t> in);
    void zero(std::uint64_t offset, std::uint64_t length);

    std::optional<InfoPage> storedInfo() const { return info_; }
    void storeInfo(const InfoPage& page);
    std::optional<std::uint8_t> storedDefaultInterface() const { return defaultInterface_; }
    void storeDefaultInterface(std::uint8_t code);

private:
    void check(std::uint64_t offset, std::uint64_t length) const;
    void writeHeader();

    std::string path_;
    std::uint64_t sectors_ = 0;
    FlashFile file_;
    std::optional<InfoPage> info_;
    std::optional<std::uint8_t> defaultInterface_;
};

}  // namespace vivev::sim
