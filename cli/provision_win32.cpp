// vivev provision on Windows: its workers are processes joined by POSIX pipes, which this build has
// not yet; the command is there so that the help and the exit codes stay the same, and says so.

#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/provision.h"

namespace vivev::cli {
namespace {

class ProvisionUnavailable final : public Command {
public:
    ProvisionUnavailable(const char* name, const char* description) : Command(name, description) {}

    Needs needs() const override { return Needs::Nothing; }
    void addOptions(CLI::App& sub, CommonOptions&) override {
        sub.allow_extras();
        if (description().empty()) {
            sub.group("");  // the worker is not for people, as in the Linux build
        }
    }
    int run(Context&) override {
        std::cerr << "vivev: " << Text(CliText::ProvisionWindowsStandIn) << "\n";
        return kFailed;
    }
};

}  // namespace

std::unique_ptr<Command> MakeProvisionCommand() {
    return std::make_unique<ProvisionUnavailable>("provision", Text(CliText::ProvisionDescription));
}

std::unique_ptr<Command> MakeProvisionWorkerCommand() {
    return std::make_unique<ProvisionUnavailable>(provision::kWorkerCommand, "");
}

}  // namespace vivev::cli
