// vivev list: the plugged tokens, one line each or as JSON.

#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "device/string_table.h"
#include "ui/logic/main_window_logic.h"

namespace vivev::cli {
namespace {

class ListCommand final : public Command {
public:
    ListCommand() : Command("list", Text(CliText::ListDescription)) {}
    Needs needs() const override { return Needs::Tokens; }

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_flag("--json", common.json, Text(CliText::JsonOutput));
    }

    int run(Context& ctx) override {
        // On standard error, so that the JSON stays as it is.
        if (const auto unseen = TokensWithoutLetters(ctx.host.drivePlaces, ctx.tokens); !unseen.empty()) {
            std::cerr << "vivev: " << WithoutLettersNote(unseen) << "\n";
        }
        if (ctx.options.json) {
            nlohmann::json j = {{"tokens", nlohmann::json::array()}};
            for (const auto& t : ctx.tokens) {
                j["tokens"].push_back(TokenJson(t, false));
            }
            for (const auto& u : ctx.unreadable) {
                j["unreadable"].push_back(
                    {{"letters", LettersText(u.letters)},
                     {"serial", u.serial.empty() ? nlohmann::json(nullptr) : nlohmann::json(u.serial)},
                     {"error",
                      {{"result", u.error.code}, {"text", Text(device::ResultMessageId(u.error.code))}}}});
            }
            std::cout << j.dump(2) << "\n";
            return ctx.unreadable.empty() ? kOk : kFailed;
        }
        if (ctx.tokens.empty() && ctx.unreadable.empty()) {
            std::cout << Text(device::IDS_NO_DEVICE) << "\n";
            std::cerr << "vivev: " << Text(CliText::NoTokenPlugged) << "\n";
            return kNoDevice;
        }
        for (const auto& t : ctx.tokens) {
            const ui::TokenLetters letters{t.letters.deviceLetter, t.letters.vivevLetter, t.letters.cdLetter};
            std::cout << ui::ComboLineText(letters) << "  "
                      << Field(t.info.serialText, sizeof t.info.serialText);
            // The letters are made up on this system; the nodes and mount points are what a person finds.
            if (const std::string places = ui::PlacesText(letters, t.cdPlace, t.flashPlace);
                !places.empty()) {
                std::cout << "  " << places;
            }
            std::cout << "\n";
        }
        // The others are listed; those that do not answer are named, and the list counts as failed.
        for (const auto& u : ctx.unreadable) {
            Fail(device::IDS_DEVICE_SEARCH_ERROR, UnreadableText(u));
            PrintFailureDetail(u.error, ctx.options.verbose);
        }
        if (!ctx.unreadable.empty()) {
            return kFailed;
        }
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() {
    return std::make_unique<ListCommand>();
}

}  // namespace vivev::cli
