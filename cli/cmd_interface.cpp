// vivev interface: shows the smart card's USB interface, sets the one after power-up, or switches
// now and optionally waits for the token to come back on it.

#include <chrono>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "device/string_table.h"

namespace vivev::cli {
namespace {

// Runs --set-default first and --switch second when both are given. Without --switch, or with
// --switch --wait, it then reads the interface back and prints it.
class InterfaceCommand final : public Command {
public:
    InterfaceCommand() : Command("interface", Text(CliText::InterfaceDescription)) {}

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("DRIVE", common.drive, Text(CliText::AnyLetterOfToken))->required();
        // IsMember limits both values to InterfaceOptionValues, and the parser rejects anything
        // else before run.
        sub.add_option("--set-default", setDefault_, Text(CliText::SetDefaultInterface))
            ->check(CLI::IsMember(InterfaceOptionValues()));
        auto* sw = sub.add_option("--switch", switchTo_, Text(CliText::SwitchInterface))
                       ->check(CLI::IsMember(InterfaceOptionValues()));
        // needs(sw) makes the parser refuse --wait unless --switch is given.
        sub.add_flag("--wait", wait_, Text(CliText::WaitForSwitch))->needs(sw);
    }

    int run(Context& ctx) override {
        const Listed& token = *ctx.token;
        device::CPhiToken t(token.letters.deviceLetter, token.letters.vivevLetter, token.letters.cdLetter);
        try {
            if (!setDefault_.empty()) {
                t.SetDefaultInterface(*ParseInterface(setDefault_));
            }
            if (!switchTo_.empty()) {
                const std::uint8_t target = *ParseInterface(switchTo_);
                t.SwitchInterface(target);
                // --wait fails the command with kFailed if the token is not seen again on the
                // target interface.
                if (wait_ && !WaitForReturn(token, target)) {
                    std::cerr << "vivev: " << Text(CliText::InterfaceNotBack, {switchTo_}) << "\n";
                    return kFailed;
                }
            }
            // After a switch without --wait, the token is still re-attaching, so only "switching"
            // is printed and nothing is read back.
            if (switchTo_.empty() || wait_) {
                std::uint32_t current = 0, def = 0;
                // A new token object does the read, because after a waited switch the token has
                // re-attached.
                device::CPhiToken again(token.letters.deviceLetter, token.letters.vivevLetter,
                                        token.letters.cdLetter);
                again.GetInterface(current, def);
                std::cout << Text(CliText::InterfaceNow, {InterfaceName(current), InterfaceName(def)})
                          << "\n";
            } else {
                std::cout << Text(CliText::InterfaceSwitching, {switchTo_}) << "\n";
            }
        } catch (const device::CPhiException& e) {
            Fail(device::ResultMessageId(e.code));
            PrintFailureDetail(e, ctx.options.verbose);
            return kFailed;
        }
        return kOk;
    }

private:
    // The token re-attaches after a switch; looks for it again for a bounded time (50 × 200 ms).
    static bool WaitForReturn(const Listed& token, std::uint8_t target) {
        // The token is matched again by its serial and by the interface it now reports.
        const auto serial = Field(token.info.serialText, sizeof token.info.serialText);
        for (int i = 0; i < 50; ++i) {
            // With 50 tries of 200 ms each, the sleeps alone add up to 10 s, plus the time each
            // listing takes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            try {
                for (const auto& again : ListTokens()) {
                    if (Field(again.info.serialText, sizeof again.info.serialText) == serial &&
                        again.current == target) {
                        return true;
                    }
                }
            } catch (const device::CPhiException&) {
            }
        }
        // Reached only when all 50 tries pass without a match.
        return false;
    }

    std::string setDefault_;
    std::string switchTo_;
    bool wait_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeInterfaceCommand() {
    return std::make_unique<InterfaceCommand>();
}

}  // namespace vivev::cli
