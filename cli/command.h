#pragma once
// The base every vivev subcommand is built on: a name, a one-line description, its options, and a
// run step that gets what the command needs (the session's token list, the one token named).
// A new command is a new file deriving from Command plus one line in cli.cpp's list.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/tokens.h"
#include "platform/host.h"
#include "smartcard/reader_source.h"

namespace CLI {
class App;
}

namespace vivev::cli {

// Options every command shares, bound once by Run.
struct CommonOptions {
    bool json = false;
    bool verbose = false;
    std::string drive;  // the DRIVE argument as typed, empty when not given
};

// What a command works on.
enum class Needs {
    Nothing,   // no API session (the smart-card service only)
    Tokens,    // the list of plugged tokens
    OneToken,  // the token named by DRIVE, or the first one
};

struct Context {
    platform::Host& host;
    smartcard::IReaderSource& readers;
    const CommonOptions& options;
    std::optional<char> letter;          // DRIVE parsed, when given
    std::vector<Listed> tokens;          // filled for Needs::Tokens and Needs::OneToken
    std::vector<Unreadable> unreadable;  // plugged tokens that kept failing, beside those
    const Listed* token = nullptr;       // set for Needs::OneToken
};

class Command {
public:
    Command(std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }

    virtual Needs needs() const { return Needs::OneToken; }
    // Adds the command's arguments and flags to its subcommand; `common` outlives the parse.
    virtual void addOptions(CLI::App& sub, CommonOptions& common) = 0;
    virtual int run(Context& ctx) = 0;

private:
    std::string name_;
    std::string description_;
};

enum class Partition { Flash, CdRom };

// Whether DRIVE is the token's `which` partition; says so on standard error when it is not.
bool NamesPartition(const Context& ctx, Partition which);

// The commands, in the order --help lists them.
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeFormatCommand();
std::unique_ptr<Command> MakeWriteIsoCommand();
std::unique_ptr<Command> MakeResizeCdCommand();
std::unique_ptr<Command> MakeInterfaceCommand();
std::unique_ptr<Command> MakeReadersCommand();
std::unique_ptr<Command> MakeProvisionCommand();
std::unique_ptr<Command> MakeProvisionWorkerCommand();

}  // namespace vivev::cli
