// vivev info: the properties of one token, as the device page shows them or as JSON.

#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "device/string_table.h"
#include "smartcard/admin_check.h"
#include "ui/logic/main_window_logic.h"

namespace vivev::cli {
namespace {

std::uint32_t TriesNotShownReason(smartcard::AdminCheckOutcome outcome) {
    switch (outcome) {
        case smartcard::AdminCheckOutcome::MoreThanOneToken:
            return device::IDS_UI_TRIES_WHY_SEVERAL;
        case smartcard::AdminCheckOutcome::NoToken:
            return device::IDS_UI_TRIES_WHY_NO_CARD;
        case smartcard::AdminCheckOutcome::CardReset:
            return device::IDS_UI_TRIES_WHY_RESET;
        case smartcard::AdminCheckOutcome::NoSmartCardService:
        case smartcard::AdminCheckOutcome::ReaderListFailed:
            return device::IDS_UI_TRIES_WHY_SERVICE;
        default:
            return device::IDS_UI_TRIES_WHY_ERROR;
    }
}

class InfoCommand final : public Command {
public:
    InfoCommand() : Command("info", Text(CliText::InfoDescription)) {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, Text(CliText::AnyLetterOfToken));
        sub.add_flag("--json", common.json, Text(CliText::JsonOutput));
    }

    int run(Context& ctx) override {
        const Listed& token = *ctx.token;
        // Read from the PIN's description on the card, so asking spends no try. Absent when the
        // card cannot be told apart (no service, no card, several cards).
        const smartcard::AdminPinTries tries = smartcard::ReadAdminPinTries(ctx.readers);
        const bool haveTries = tries.outcome == smartcard::AdminCheckOutcome::Ok;
        if (ctx.options.json) {
            nlohmann::json j = TokenJson(token, true);
            j["adminPinTriesLeft"] = haveTries ? nlohmann::json(tries.left) : nlohmann::json(nullptr);
            j["adminPinTriesMax"] = haveTries ? nlohmann::json(tries.max) : nlohmann::json(nullptr);
            if (!haveTries) {
                j["adminPinTriesReason"] = smartcard::AdminCheckOutcomeName(tries.outcome);
            }
            std::cout << j.dump(2) << "\n";
            return kOk;
        }
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&token.info);
        for (const auto& row :
             ui::DeviceInfoRows({raw, sizeof token.info}, token.current, token.vid, token.pid)) {
            std::cout << row.label << " " << row.value << "\n";
        }
        // Each unit's place on this machine beside its letter, where the machine names one.
        struct UnitLine {
            char letter;
            std::uint32_t kind;
            const std::optional<platform::DrivePlace>& place;
        };
        for (const UnitLine& u :
             {UnitLine{token.letters.cdLetter, device::IDS_UI_COMBO_CD, token.cdPlace},
              UnitLine{token.letters.vivevLetter, device::IDS_UI_COMBO_FLASH, token.flashPlace}}) {
            if (u.letter != 0 && u.place) {
                std::cout << u.letter << " - " << Text(u.kind) << " " << ui::PlaceText(*u.place) << "\n";
            }
        }
        if (haveTries) {
            std::cout << Text(device::IDS_UI_ADMIN_TRIES) << " " << tries.left << "/" << tries.max << "\n";
        } else {
            // Said rather than left out, so a missing count is not taken for a read that worked.
            std::cout << Text(device::IDS_UI_ADMIN_TRIES) << " " << Text(device::IDS_UI_ADMIN_TRIES_NOT_SHOWN)
                      << ": " << Text(TriesNotShownReason(tries.outcome)) << "\n";
        }
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

}  // namespace vivev::cli
