// vivev format: formats the flash partition with an optional code page 866 label.

#include <iostream>

#include <utf8.h>
#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/prompts.h"
#include "device/string_table.h"
#include "ui/logic/label_encoding.h"

namespace vivev::cli {
namespace {

// Checks that DRIVE names the flash partition, turns the label into code page 866 bytes, asks for
// confirmation, and only then opens the token and formats it while holding the token's lock.
class FormatCommand final : public Command {
public:
    FormatCommand() : Command("format", Text(CliText::FormatDescription)) {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, Text(CliText::FlashLetter))->required();
        sub.add_option("--label", label_, Text(CliText::VolumeLabel));
        sub.add_flag("--yes,-y", yes_, Text(CliText::AssumeYes));
    }

    int run(Context& ctx) override {
        const char letter = *ctx.letter;
        // A letter that does not name the flash partition is a usage error, and the token is never
        // opened.
        if (!NamesPartition(ctx, Partition::Flash)) {
            return kUsage;
        }
        std::u16string label16;
        // utf8to16 throws on bytes that are not valid UTF-8; that case gets the same message and
        // exit code as a label that code page 866 cannot hold.
        try {
            label16 = utf8::utf8to16(label_);
        } catch (const utf8::exception&) {
            Fail(device::IDS_LABEL_NOT_ENCODABLE);
            return kUsage;
        }
        const auto encoded = ui::EncodeLabelCp866(label16);
        if (!encoded.ok()) {
            Fail(device::IDS_LABEL_NOT_ENCODABLE);
            return kUsage;
        }
        // A declined confirmation returns kCancelled before any device call.
        if (!Confirm(Text(device::IDS_FORMAT_WARNING), yes_)) {
            return kCancelled;
        }
        // The buffer starts zero-filled, so the bytes after the encoded label stay zero; the
        // length passed on is the label's own byte count, not the buffer's size.
        std::vector<char> buffer(ui::kLabelBufferBytes, 0);
        std::copy(encoded.bytes.begin(), encoded.bytes.end(), buffer.begin());
        try {
            device::CPhiToken t(letter, letter, 0);
            // The lock is declared after the token, so it is released before the token object is
            // destroyed.
            const device::PhiTokenLockScope lock(t);
            t.FormatVivevPartition(buffer.data(), static_cast<std::uint32_t>(encoded.bytes.size()));
        } catch (const device::CPhiException& e) {
            FailApi(device::IDS_FORMAT_ERROR, e, ctx.options.verbose);
            return kFailed;
        } catch (const std::exception& e) {
            Fail(device::IDS_FORMAT_ERROR, e.what());
            return kFailed;
        }
        std::cout << Text(device::IDS_SUCCESS) << "\n";
        return kOk;
    }

private:
    std::string label_;
    bool yes_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeFormatCommand() {
    return std::make_unique<FormatCommand>();
}

}  // namespace vivev::cli
