#include "cli/cli.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/prompts.h"
#include "device/language.h"
#include "device/phi_token.h"
#include "device/string_table.h"
#include "platform/places.h"
#include "smartcard/device_lockable.h"
#include "smartcard/os_utils.h"
#include "vivev_version.h"

namespace vivev::cli {
namespace {

using device::CPhiException;
using device::CPhiToken;

std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(MakeListCommand());
    all.push_back(MakeInfoCommand());
    all.push_back(MakeFormatCommand());
    all.push_back(MakeWriteIsoCommand());
    all.push_back(MakeResizeCdCommand());
    all.push_back(MakeInterfaceCommand());
    all.push_back(MakeReadersCommand());
    all.push_back(MakeProvisionCommand());
    all.push_back(MakeProvisionWorkerCommand());
    return all;
}

// The value of --lang as typed ("--lang en" or "--lang=en"), empty when not given; read before the
// parser is built because its help texts are made in the language chosen.
std::string LanguageArgument(int argc, char** argv) {
    std::string value;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--lang" && i + 1 < argc) {
            value = argv[++i];
        } else if (word.starts_with("--lang=")) {
            value = word.substr(7);
        }
    }
    return value;
}

// Closes the API session however the command ends.
struct SessionEnd {
    SessionEnd() = default;
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;
    ~SessionEnd() {
        try {
            CPhiToken::StClose();
        } catch (...) {
        }
    }
};

// Opens the session, lists the tokens and picks the one the command works on, then runs it.
int RunOnTokens(Command& command, Context& ctx) {
    try {
        CPhiToken::StInitialize();
    } catch (const CPhiException& e) {
        Fail(device::IDS_API_INIT_ERROR);
        PrintFailureDetail(e, ctx.options.verbose);
        return kFailed;
    }
    const SessionEnd sessionEnd;
    try {
        ctx.tokens = ListTokens(ctx.host.drivePlaces, &ctx.unreadable);
    } catch (const CPhiException& e) {
        FailApi(device::IDS_DEVICE_SEARCH_ERROR, e, ctx.options.verbose);
        return kFailed;
    }
    if (command.needs() == Needs::OneToken) {
        // A token that does not answer stops only a command meant for it; without a drive, the
        // first plugged token is meant, and another is never taken in its place.
        const Unreadable* meant = nullptr;
        if (ctx.letter) {
            ctx.token = FindToken(ctx.tokens, *ctx.letter);
            meant = ctx.token == nullptr ? FindUnreadable(ctx.unreadable, *ctx.letter) : nullptr;
        } else {
            ctx.token = ctx.tokens.empty() ? nullptr : &ctx.tokens.front();
            for (const auto& u : ctx.unreadable) {
                if (ctx.token == nullptr || u.letters.deviceLetter < ctx.token->letters.deviceLetter) {
                    meant = &u;
                    ctx.token = nullptr;
                    break;
                }
            }
        }
        if (meant != nullptr) {
            Fail(device::IDS_DEVICE_SEARCH_ERROR, UnreadableText(*meant));
            PrintFailureDetail(meant->error, ctx.options.verbose);
            return kFailed;
        }
        if (ctx.token == nullptr) {
            Fail(device::IDS_NO_DEVICE,
                 ctx.letter ? Text(CliText::NoTokenHasDrive, {std::string(1, *ctx.letter) + ":"})
                            : std::string());
            return kNoDevice;
        }
    }
    return command.run(ctx);
}

}  // namespace

std::string ExitCodesFooter() {
    // Wrapped before a line would pass this many columns (characters, not UTF-8 bytes).
    constexpr std::size_t kWidth = 100;
    std::string out = Text(CliText::ExitCodes);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < kExitCodeHelp.size(); ++i) {
        const std::string item = std::to_string(kExitCodeHelp[i].code) + " " +
                                 Text(kExitCodeHelp[i].meaning) + (i + 1 == kExitCodeHelp.size() ? "." : ",");
        if (Columns(out.substr(lineStart)) + 1 + Columns(item) > kWidth) {
            out += "\n";
            lineStart = out.size();
        } else {
            out += " ";
        }
        out += item;
    }
    return out;
}

namespace {

constexpr std::uint32_t kLockWaitLimitSeconds = smartcard::CDeviceLockable::kWaitLimitMs / 1000;

// Tells a person why a command waits: another program holds the token's lock.
class LockWaitNotice final : public smartcard::ILockWaitNotice {
public:
    void Waiting(char letter, std::uint32_t waitedMs) override {
        std::cerr << "vivev: "
                  << Text(CliText::LockWaiting, {std::string(1, letter), std::to_string(waitedMs / 1000),
                                                 std::to_string(kLockWaitLimitSeconds)})
                  << "\n";
    }
};

}  // namespace

void ChooseLanguage(int argc, char** argv) {
    device::SetLanguage(device::PickLanguageFromEnvironment());
    if (const auto picked = device::LanguageFromCode(LanguageArgument(argc, argv))) {
        device::SetLanguage(*picked);
    }
}

int Run(int argc, char** argv, platform::Host& host, smartcard::IReaderSource& readers) {
    UnbufferedInput();
    // Chosen before any text is made. The parser checks --lang's value again below.
    ChooseLanguage(argc, argv);
    // Named, not taken from argv[0]: usage lines read "vivev ..." however the program was started
    // (a full path under Windows).
    CLI::App app{Text(CliText::ProgramDescription), "vivev"};
    app.footer(ExitCodesFooter());
    app.set_version_flag("--version", std::string("vivev ") + kVersion);
    app.require_subcommand(1);
    CommonOptions common;
    app.add_flag("--json", common.json, Text(CliText::JsonListInfo));
    const std::string verboseHelp = Text(CliText::Verbose);
    app.add_flag("--verbose", common.verbose, verboseHelp);
    std::string language;
    app.add_option("--lang", language, Text(CliText::Language))->check(CLI::IsMember({"ru", "en"}));

    auto commands = AllCommands();
    std::vector<std::pair<CLI::App*, Command*>> subs;
    for (auto& c : commands) {
        auto* sub = app.add_subcommand(c->name(), c->description());
        c->addOptions(*sub, common);
        sub->add_flag("--verbose", common.verbose, verboseHelp);
        subs.emplace_back(sub, c.get());
    }
    TranslateParser(app);

    // The first word that is not an option names the command; an unknown one is said as such
    // rather than as a missing command.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) {
            // The value of a program option such as --lang is not a command.
            const CLI::Option* option = app.get_option_no_throw(word);
            if (option != nullptr && option->get_items_expected_min() > 0 &&
                word.find('=') == std::string::npos) {
                ++i;
            }
            continue;
        }
        const bool known =
            std::any_of(commands.begin(), commands.end(), [&](const auto& c) { return c->name() == word; });
        if (!known) {
            std::cerr << "vivev: " << Text(CliText::UnknownCommand, {word}) << "\n";
            return kUsage;
        }
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }

    Command* chosen = nullptr;
    for (auto& [sub, c] : subs) {
        if (sub->parsed()) {
            chosen = c;
        }
    }
    if (chosen == nullptr) {
        return kUsage;
    }
    Context ctx{host, readers, common, std::nullopt, {}, {}, nullptr};
    if (chosen->needs() == Needs::Nothing) {
        return chosen->run(ctx);
    }
    if (IsPathArgument(common.drive)) {
        // A device node or mount point stands for the letter of the unit it belongs to.
        const char letter = host.drivePlaces != nullptr ? host.drivePlaces->letterOf(common.drive) : 0;
        if (letter == 0) {
            std::cerr << "vivev: " << Text(CliText::NotNodeOrMountPoint, {common.drive}) << "\n";
            return kNoDevice;
        }
        ctx.letter = letter;
    } else if (!common.drive.empty()) {
        ctx.letter = ParseDrive(common.drive);
        if (!ctx.letter) {
            std::cerr << "vivev: " << Text(CliText::NotADriveLetter, {common.drive}) << "\n";
            return kUsage;
        }
    }
    LockWaitNotice notice;
    device::CPhiToken::StSetLockWaitNotice(&notice);
    struct Forget {
        ~Forget() { device::CPhiToken::StSetLockWaitNotice(nullptr); }
    } forget;
    // The cross-process device locks live in objects other programs share; what goes wrong with them
    // is told, never left to end the program.
    try {
        return RunOnTokens(*chosen, ctx);
    } catch (const smartcard::COsUtils::ObjectRefused&) {
        std::cerr << "vivev: " << Text(CliText::LockObjectsRefused) << "\n";
    } catch (const smartcard::COsUtils::MutexNotLocked&) {
        std::cerr << "vivev: " << Text(CliText::LockStayed, {std::to_string(kLockWaitLimitSeconds)}) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vivev: " << Text(CliText::LocksUnusable, {e.what()}) << "\n";
    }
    return kFailed;
}

}  // namespace vivev::cli
