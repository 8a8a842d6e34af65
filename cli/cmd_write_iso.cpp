// vivev write-iso: writes an ISO image into the CD-ROM partition after the administrator check,
// optionally reading it back to compare.

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/iso_image.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/prompts.h"
#include "device/string_table.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli {
namespace {

// Reports a stop of the shared image work the way this command words it.
int Report(const IsoStop& stop) {
    if (stop.messageId != 0) {
        Fail(stop.messageId, stop.detail);
    } else {
        std::cerr << "vivev: " << stop.detail << "\n";
    }
    return stop.exitCode;
}

class WriteIsoCommand final : public Command {
public:
    WriteIsoCommand() : Command("write-iso", Text(CliText::WriteIsoDescription)) {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, Text(CliText::CdRomLetter))->required();
        sub.add_option("FILE", file_, Text(CliText::IsoFile))->required();
        sub.add_flag("--verify", verify_, Text(CliText::VerifyBack));
        sub.add_flag("--pin-stdin", pinStdin_, Text(CliText::PinStdin));
    }

    int run(Context& ctx) override {
        if (!NamesPartition(ctx, Partition::CdRom)) {
            return kUsage;
        }
        // The file is judged before the PIN is asked for, so a mistyped path costs no PIN try. Only a
        // regular file has a size to plan: a pipe or a device would read as empty or endless, and a
        // FIFO without a writer would block the open.
        std::error_code ec;
        const auto status = std::filesystem::status(file_, ec);
        if (!std::filesystem::exists(status)) {
            Fail(device::IDS_FILE_OPEN_READ_ERROR, file_);
            return kUsage;
        }
        if (!std::filesystem::is_regular_file(status)) {
            std::cerr << "vivev: " << Text(CliText::NotARegularFile, {file_}) << "\n";
            return kUsage;
        }
        std::ifstream in(file_, std::ios::binary);
        const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file_, ec));
        if (!in || ec) {
            Fail(device::IDS_FILE_OPEN_READ_ERROR, file_);
            return kUsage;
        }
        if (int rc = AdminCheck(ctx.readers, ui::CdOperation::LoadIso, pinStdin_); rc != kOk) {
            return rc;
        }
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
            std::cerr << "vivev: " << Text(device::IDS_UI_FILE_TOO_LARGE) << "\n";
            return kUsage;
        }
        // The same per-drive lock as resize-cd (keyed by the CD-ROM letter): another program that
        // resized or formatted in the middle of the write would leave a torn image, so it waits.
        // Held through the read-back too, which would otherwise judge someone else's change.
        const device::PhiTokenLockScope lock(token);
        std::optional<IsoStop> stop;
        // Both bars start in one column whatever the language.
        const std::size_t labelWidth =
            std::max(Columns(Text(CliText::ProgressWrite)), Columns(Text(CliText::ProgressVerify)));
        {
            Progress progress(PadColumns(Text(CliText::ProgressWrite), labelWidth), size);
            try {
                stop = WriteIsoBlocks(token, in, size, [&](std::uint64_t done) {
                    progress.update(done);
                    return true;
                });
            } catch (...) {
                progress.end();
                throw;
            }
            progress.end();
        }
        if (stop) {
            if (stop->messageId == device::IDS_ISO_READ_ERROR) {
                stop->detail = file_;
            }
            return Report(*stop);
        }
        try {
            token.SetDevice_CD_MediaChanged();
        } catch (const device::CPhiException& e) {
            FailApi(device::IDS_MEDIA_CHANGED_ERROR, e, ctx.options.verbose);
            return kFailed;
        }
        if (verify_) {
            Progress progress(PadColumns(Text(CliText::ProgressVerify), labelWidth), size);
            stop = VerifyCd(ctx.host, ctx.token->letters.cdLetter, file_, size, [&](std::uint64_t done) {
                progress.update(done);
                return true;
            });
            progress.end();
            if (stop) {
                return Report(*stop);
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
