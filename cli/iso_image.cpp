/*
 * Backs write-iso and the provisioning worker. IsoFileSize checks the image and gives its byte
 * size. WriteIsoBlocks copies the image into the CD-ROM partition chunk by chunk through the
 * token. VerifyCd reads the partition back with SCSI READ(10) through the host's drive layer and
 * compares it with the file. Each of these reports an IsoStop rather than a bool. The two
 * transfers call the ByteProgress callback after each chunk and stop with kCancelled when it
 * returns false.
 */
#include "cli/iso_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "cli/cli_text.h"
#include "cli/exit_codes.h"
#include "device/string_table.h"
#include "platform/scsi_commands.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli {
namespace {

namespace pf = vivev::platform;

IsoStop Interrupted() {
    // Message id 0, so callers show the detail text alone.
    return {kCancelled, 0, Text(CliText::Interrupted)};
}

}  // namespace

std::optional<std::uint64_t> IsoFileSize(const std::string& file, IsoStop& why) {
    struct stat st {};
    // stat turns away directories and devices before any open; both cases are kUsage, with the
    // file name as the detail.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = {kUsage, device::IDS_FILE_OPEN_READ_ERROR, file};
        return std::nullopt;
    }
    // This open only proves the file can be read; the stream closes on return, and callers open
    // their own.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = {kUsage, device::IDS_FILE_OPEN_READ_ERROR, file};
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<IsoStop> WriteIsoBlocks(device::CPhiToken& token, std::istream& in, std::uint64_t size,
                                      const ByteProgress& progress) {
    // The plan splits `size` into chunks of at most kIsoChunkBytes, each with its start block,
    // block count, byte count and file offset.
    const ui::IsoChunkPlan plan(size);
    std::vector<std::uint8_t> buf(ui::kIsoChunkBytes);
    for (std::uint64_t i = 0; i < plan.chunkCount(); ++i) {
        const auto c = plan.chunk(i);
        // Zeroing first means that for a short last chunk, the bytes past byteCount are zeros
        // rather than the previous chunk's data.
        std::fill(buf.begin(), buf.end(), 0);
        in.read(reinterpret_cast<char*>(buf.data()), c.byteCount);
        // A file that shrank after its size was taken ends the read early; that is the image's
        // fault, so it counts as kUsage.
        if (static_cast<std::uint32_t>(in.gcount()) != c.byteCount) {
            return IsoStop{kUsage, device::IDS_ISO_READ_ERROR, {}};
        }
        // Device errors leave this function as a thrown CPhiException, not as an IsoStop.
        token.WriteBlockCDROM(c.startBlock, c.blockCount, buf.data());
        if (!progress(c.fileOffset + c.byteCount)) {
            return Interrupted();
        }
    }
    return std::nullopt;
}

std::optional<IsoStop> VerifyCd(pf::Host& host, char cdLetter, const std::string& file, std::uint64_t size,
                                const ByteProgress& progress) {
    pf::Handle h = pf::kInvalidHandle;
    // The drive itself in \\.\X: form rather than a file on it.
    const std::string path = std::string("\\\\.\\") + cdLetter + ":";
    if (host.drives.open(path, pf::access::kGenericRead | pf::access::kGenericWrite,
                         pf::share::kRead | pf::share::kWrite, pf::open_flags::kNormal,
                         h) != pf::err::kSuccess) {
        return IsoStop{kFailed, 0, Text(CliText::CannotOpenToVerify, {std::string(1, cdLetter) + ":"})};
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> want(ui::kIsoChunkBytes), got(ui::kIsoChunkBytes);
    std::optional<IsoStop> stop;
    // The loop ends at the first stop, so the handle below is closed on every path.
    for (std::uint64_t offset = 0; offset < size && !stop; offset += ui::kIsoChunkBytes) {
        const auto bytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(ui::kIsoChunkBytes, size - offset));
        // Rounds up to whole blocks: 100 bytes gives 1 block; the whole block is read, but only
        // `bytes` are compared.
        const auto blocks = static_cast<std::uint16_t>((bytes + ui::kCdBlockBytes - 1) / ui::kCdBlockBytes);
        const auto lba = static_cast<std::uint32_t>(offset / ui::kCdBlockBytes);
        auto cdb = pf::scsi::read10(lba, blocks);
        std::uint8_t sense[32] = {};
        pf::ScsiRequest req;
        req.cdb = cdb;
        req.direction = pf::ScsiDirection::In;
        req.data = std::span(got.data(), std::size_t{blocks} * ui::kCdBlockBytes);
        req.sense = sense;
        pf::ScsiResult res;
        in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(bytes));
        if (host.drives.scsiPassThrough(h, req, res) != pf::err::kSuccess ||
            res.scsiStatus != pf::kScsiStatusGood) {
            stop = IsoStop{kFailed, 0, Text(CliText::CdReadFailedAt, {std::to_string(lba)})};
        } else if (!in || std::memcmp(want.data(), got.data(), bytes) != 0) {
            stop = IsoStop{
                kVerifyFailed, 0,
                Text(CliText::CdDiffersInBlocks, {std::to_string(lba), std::to_string(lba + blocks - 1)})};
        } else if (!progress(offset + bytes)) {
            stop = Interrupted();
        }
    }
    host.drives.close(h);
    return stop;
}

}  // namespace vivev::cli
