// vivev resize-cd: changes the CD-ROM partition's size after confirmation and the administrator
// check; the token must be re-plugged to show it.

#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/prompts.h"
#include "device/string_table.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli {
namespace {

// Resizes the token's CD-ROM partition to a size given in MiB. run checks in a fixed order: DRIVE
// names the CD-ROM partition, the size is a whole number of steps, the user confirms the format
// warning, and the administrator check passes. Only after all of these is the token opened, locked
// and resized. Each stop maps to its own exit code: kUsage, kCancelled, the check's own code, or
// kFailed.
class ResizeCdCommand final : public Command {
public:
    ResizeCdCommand() : Command("resize-cd", Text(CliText::ResizeCdDescription)) {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, Text(CliText::CdRomLetter))->required();
        sub.add_option("MIB", mib_, Text(CliText::NewCdSize))
            ->required()
            ->check(CLI::Range(ui::kCdSizeMinMiB, ui::kCdSizeMaxMiB));
        sub.add_flag("--pin-stdin", pinStdin_, Text(CliText::PinStdin));
        sub.add_flag("--yes,-y", yes_, Text(CliText::AssumeYes));
    }

    int run(Context& ctx) override {
        if (!NamesPartition(ctx, Partition::CdRom)) {
            return kUsage;
        }
        // A size that is in range but not a multiple of the step is refused before anything is
        // asked of the user.
        if (mib_ % ui::kCdSizeStepMiB != 0) {
            std::cerr << "vivev: " << Text(CliText::SizeNotMultiple, {std::to_string(ui::kCdSizeStepMiB)})
                      << "\n";
            return kUsage;
        }
        // Confirming comes before AdminCheck, so a declined prompt ends the command without any
        // administrator check.
        if (!Confirm(Text(device::IDS_FORMAT_WARNING), yes_)) {
            return kCancelled;
        }
        if (int rc = AdminCheck(ctx.readers, ui::CdOperation::ResizeCd, pinStdin_); rc != kOk) {
            return rc;
        }
        // DRIVE is required, and NamesPartition has just matched it to the CD letter.
        const char cd = *ctx.letter;
        try {
            device::CPhiToken t(cd, 0, cd);
            // The lock lives until the end of the try block, so it covers the whole resize.
            const device::PhiTokenLockScope lock(t);
            t.ResizeCDPartition(ui::CdSizeMiBToSectors(mib_));
        } catch (const device::CPhiException& e) {
            FailApi(device::IDS_CD_RESIZE_ERROR, e, ctx.options.verbose);
            return kFailed;
        } catch (const std::exception& e) {
            Fail(device::IDS_CD_RESIZE_ERROR, e.what());
            return kFailed;
        }
        std::cout << Text(device::IDS_SUCCESS_REPLUG) << "\n";
        return kOk;
    }

private:
    std::int32_t mib_ = 0;
    bool pinStdin_ = false;
    bool yes_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeResizeCdCommand() {
    return std::make_unique<ResizeCdCommand>();
}

}  // namespace vivev::cli
