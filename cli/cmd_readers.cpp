// vivev readers: the smart-card readers the PC/SC service knows, and whether a card is in each.

#include <iostream>

#include <utf8.h>
#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "device/string_table.h"

namespace vivev::cli {
namespace {

// Prints one line per reader from ctx.readers, worded by whether a card is present, with the
// reader's UTF-16 name converted to UTF-8 first. No token session is opened for it.
class ReadersCommand final : public Command {
public:
    ReadersCommand() : Command("readers", Text(CliText::ReadersDescription)) {}
    // Only ctx.readers is used, so run never touches ctx.token or ctx.tokens.
    Needs needs() const override { return Needs::Nothing; }

    void addOptions(CLI::App&, CommonOptions&) override {}

    int run(Context& ctx) override {
        try {
            for (const auto& r : ctx.readers.ListReaders()) {
                std::cout << Text(r.cardPresent ? CliText::ReaderWithCard : CliText::ReaderEmpty,
                                  {utf8::utf16to8(r.name)})
                          << "\n";
            }
        } catch (const std::exception&) {
            // Any std::exception from listing, converting or printing ends the output where it
            // stopped and reports the smart-card service message with kAdminRefused.
            Fail(device::IDS_NO_SMARTCARD_SERVICE);
            return kAdminRefused;
        }
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> MakeReadersCommand() {
    return std::make_unique<ReadersCommand>();
}

}  // namespace vivev::cli
