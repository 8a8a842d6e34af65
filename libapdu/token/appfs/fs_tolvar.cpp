/*
 * Gives the Tolvar applet file access by path. SelectFile sends a SELECT by path from the master
 * file, reads the size from the file control template and keeps it in selectedSize. ReadFile then
 * reads within that size in chunks of at most kMaxChunk bytes. GetFileInfo only reports the
 * remembered size, so SelectFile must come first.
 */
#include "libapdu/token/appfs/fs_tolvar.h"

#include <algorithm>

#include "libapdu/apdu.h"
#include "libapdu/applet.h"
#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\appfs\fs_tolvar)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    NoSize = 33,
    BeyondFile = 434,
    ShortAnswer = 443,
};
constexpr std::uint8_t kFileControlTemplate = 0x62;
constexpr std::uint8_t kFileSize = 0x80;
}  // namespace

void CFSTolvar::SelectFile(const FilePath& path) {
    // Cleared before the exchange, so a failed select leaves size 0 and every later non-empty read
    // throws.
    selectedSize = 0;
    const Bytes answer = applet->Exchange(
        MakeCommand(Cla::Proprietary, Ins::Select, static_cast<std::uint8_t>(SelectMode::PathFromMf),
                    kSelectFcp, BigEndianIds(path), true),
        kAnswerWithData);
    const TlvObject fcp = RequireTlv(AnswerData(answer), kFileControlTemplate);
    const TlvObject size = RequireTlv(fcp.value, kFileSize);
    if (size.value.empty() || size.value.size() > 2) {
        throw CSCardException(LibCode::MalformedData, kUnit, Line::NoSize);
    }
    std::uint16_t value = 0;
    // Big-endian: bytes 01 2C give 300.
    for (std::uint8_t b : size.value) {
        value = static_cast<std::uint16_t>((value << 8) | b);
    }
    selectedSize = value;
}

FileInfo CFSTolvar::GetFileInfo() {
    return FileInfo{selectedSize};
}

void CFSTolvar::ReadFile(std::size_t offset, Bytes& out) {
    const std::size_t wanted = out.size();
    for (std::size_t done = 0; done < wanted;) {
        const std::size_t chunk = std::min(kMaxChunk, wanted - done);
        const std::size_t at = offset + done;
        // The subtraction is reached only when at <= selectedSize, so it cannot wrap.
        if (at > selectedSize || chunk > selectedSize - at) {
            throw CSCardException(LibCode::OutOfFile, kUnit, Line::BeyondFile);
        }
        // The offset travels in P1 (high byte) and P2 (low byte). For 300 bytes from offset 0, the
        // first command reads 255 bytes at P1 00 P2 00 and the second reads 45 bytes at P1 00 P2
        // FF.
        const Bytes command =
            MakeCommandLe(Cla::Iso, Ins::ReadBinary, static_cast<std::uint8_t>(at >> 8),
                          static_cast<std::uint8_t>(at & 0xFF), static_cast<std::uint8_t>(chunk));
        const Bytes answer = applet->Exchange(command, chunk + 2);
        if (answer.size() != chunk + 2) {
            throw CSCardException(LibCode::OutOfFile, kUnit, Line::ShortAnswer);
        }
        std::copy_n(answer.begin(), chunk, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += chunk;
    }
}

}  // namespace libapdu
