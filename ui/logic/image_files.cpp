/*
 * Gives the image-file port a standard-library implementation. Size reports the byte size of a
 * regular file, and Open returns a reader that streams the file in binary mode. Paths arrive as
 * UTF-8 and are built through a u8string, so non-ASCII names keep their characters. Failures come
 * back as nullopt or nullptr, and a read error while streaming is thrown as ImageReadError.
 */
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ui/logic/shell_ports.h"

namespace vivev::ui {
namespace {

class StdImageReader final : public IImageReader {
public:
    explicit StdImageReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
    bool isOpen() const { return in_.is_open(); }

    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        in_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
        // Only bad() counts as a failure. A short read at the end of the file sets eof and fail,
        // and it is reported through the smaller count returned.
        if (in_.bad()) {
            throw ImageReadError();
        }
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::ifstream in_;
};

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::optional<std::uint64_t> StdImageFiles::Size(const std::string& pathUtf8) {
    std::error_code ec;
    const auto path = PathOf(pathUtf8);
    // Directories and missing paths give no size. The error_code overloads turn filesystem errors
    // into nullopt instead of exceptions.
    if (!std::filesystem::is_regular_file(path, ec) || ec) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

std::unique_ptr<IImageReader> StdImageFiles::Open(const std::string& pathUtf8) {
    auto reader = std::make_unique<StdImageReader>(PathOf(pathUtf8));
    if (!reader->isOpen()) {
        return nullptr;
    }
    return reader;
}

}  // namespace vivev::ui
