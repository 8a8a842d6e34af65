// vivev write-iso: writes an ISO image into the CD-ROM partition after the administrator check,
// optionally reading it back to compare.

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/prompts.h"
#include "device/string_table.h"
#include "platform/scsi_commands.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli {
namespace {

namespace pf = vivev::platform;

// Reads the CD-ROM partition back through the drive and compares it with the image.
int Verify(pf::Host& host, char cdLetter, const std::string& file, std::uint64_t size) {
    pf::Handle h = pf::kInvalidHandle;
    const std::string path = std::string("\\\\.\\") + cdLetter + ":";
    if (host.drives.open(path, pf::access::kGenericRead | pf::access::kGenericWrite,
                         pf::share::kRead | pf::share::kWrite, pf::open_flags::kNormal,
                         h) != pf::err::kSuccess) {
        std::cerr << "vivev: cannot open " << cdLetter << ": to verify\n";
        return kFailed;
    }
    std::ifstream in(file, std::ios::binary);
    Progress progress("verify", size);
    std::vector<std::uint8_t> want(ui::kIsoChunkBytes), got(ui::kIsoChunkBytes);
    int rc = kOk;
    for (std::uint64_t offset = 0; offset < size && rc == kOk; offset += ui::kIsoChunkBytes) {
        const auto bytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(ui::kIsoChunkBytes, size - offset));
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
            std::cerr << "vivev: reading the CD-ROM partition failed at block " << lba << "\n";
            rc = kFailed;
        } else if (!in || std::memcmp(want.data(), got.data(), bytes) != 0) {
            std::cerr << "vivev: the CD-ROM partition differs from the image in blocks " << lba << ".."
                      << lba + blocks - 1 << "\n";
            rc = kVerifyFailed;
        }
        progress.update(offset + bytes);
    }
    progress.end();
    host.drives.close(h);
    return rc;
}

class WriteIsoCommand final : public Command {
public:
    WriteIsoCommand() : Command("write-iso", "write an ISO image into the CD-ROM partition") {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, "the CD-ROM partition's letter")->required();
        sub.add_option("FILE", file_, "ISO image")->required();
        sub.add_flag("--verify", verify_, "read the partition back and compare");
        sub.add_flag("--pin-stdin", pinStdin_, "read the administrator PIN from standard input");
    }

    int run(Context& ctx) override {
        if (!NamesPartition(ctx, Partition::CdRom)) {
            return kUsage;
        }
        if (int rc = AdminCheck(ctx.readers, ui::CdOperation::LoadIso, pinStdin_); rc != kOk) {
            return rc;
        }
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            Fail(device::IDS_FILE_OPEN_READ_ERROR, file_);
            return kUsage;
        }
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::uint64_t>(in.tellg());
        in.seekg(0);
        const char cd = ctx.token->letters.cdLetter;
        try {
            device::CPhiToken token(cd, 0, cd);
            return write(ctx, token, in, size);
        } catch (const device::CPhiException& e) {
            FailApi(device::IDS_CD_WRITE_BLOCK_ERROR, e, ctx.options.verbose);
        } catch (const std::exception& e) {
            Fail(device::IDS_CD_WRITE_BLOCK_ERROR, e.what());
        }
        return kFailed;
    }

private:
    int write(Context& ctx, device::CPhiToken& token, std::ifstream& in, std::uint64_t size) {
        PhiDeviceInfo info{};
        token.GetInfo(info);
        if (!ui::IsoFitsCd(size, info.cdSize)) {
            std::cerr << "vivev: File size too large for CD.\n";
            return kUsage;
        }
        // The same per-drive lock as resize-cd (keyed by the CD-ROM letter): another program that
        // resized or formatted in the middle of the write would leave a torn image, so it waits.
        // Held through the read-back too, which would otherwise judge someone else's change.
        const device::PhiTokenLockScope lock(token);
        const ui::IsoChunkPlan plan(size);
        std::vector<std::uint8_t> buf(ui::kIsoChunkBytes);
        Progress progress("write ", size);
        try {
            for (std::uint64_t i = 0; i < plan.chunkCount(); ++i) {
                const auto c = plan.chunk(i);
                std::fill(buf.begin(), buf.end(), 0);
                in.read(reinterpret_cast<char*>(buf.data()), c.byteCount);
                if (static_cast<std::uint32_t>(in.gcount()) != c.byteCount) {
                    progress.end();
                    Fail(device::IDS_ISO_READ_ERROR, file_);
                    return kUsage;
                }
                token.WriteBlockCDROM(c.startBlock, c.blockCount, buf.data());
                progress.update(c.fileOffset + c.byteCount);
            }
            progress.end();
        } catch (...) {
            progress.end();
            throw;
        }
        try {
            token.SetDevice_CD_MediaChanged();
        } catch (const device::CPhiException& e) {
            FailApi(device::IDS_MEDIA_CHANGED_ERROR, e, ctx.options.verbose);
            return kFailed;
        }
        if (verify_) {
            if (int rc = Verify(ctx.host, ctx.token->letters.cdLetter, file_, size); rc != kOk) {
                return rc;
            }
        }
        std::cout << Text(device::IDS_SUCCESS) << "\n";
        return kOk;
    }

    std::string file_;
    bool verify_ = false;
    bool pinStdin_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeWriteIsoCommand() {
    return std::make_unique<WriteIsoCommand>();
}

}  // namespace vivev::cli
