#pragma once
// The command line's own texts (help, option descriptions, the exit-code list, the parser's labels
// and usage errors), each with its Russian and English wording in one row. The messages shared with
// the window program stay in the device string table; both follow the one language picked at
// start-up (device::CurrentLanguage).

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vivev::cli {

enum class CliText : std::uint16_t {
    // The program and its common options.
    ProgramDescription,
    HelpFlag,
    VersionFlag,
    JsonListInfo,
    Verbose,
    Language,
    // Commands.
    ListDescription,
    InfoDescription,
    FormatDescription,
    WriteIsoDescription,
    ResizeCdDescription,
    InterfaceDescription,
    ReadersDescription,
    ProvisionDescription,
    // Options and arguments of the commands.
    JsonOutput,
    AnyLetterOfToken,
    FlashLetter,
    CdRomLetter,
    VolumeLabel,
    AssumeYes,
    PinStdin,
    IsoFile,
    VerifyBack,
    NewCdSize,
    SetDefaultInterface,
    SwitchInterface,
    WaitForSwitch,
    ProvisionSerial,
    ProvisionLetter,
    ProvisionLabel,
    ProvisionIso,
    ProvisionVerify,
    ProvisionCdMib,
    ProvisionJson,
    // The exit-code list, in the order of kExitCodeHelp.
    ExitCodes,
    ExitDone,
    ExitFailed,
    ExitUsage,
    ExitNoDevice,
    ExitCancelled,
    ExitWrongPin,
    ExitPinBlocked,
    ExitAdminRefused,
    ExitVerifyFailed,
    ExitSomeFailed,
    // The parser's labels in a help page.
    LabelUsage,
    LabelOptionsBadge,
    LabelCommandBadge,
    LabelPositionals,
    LabelOptions,
    LabelCommands,
    LabelRequired,
    LabelNeeds,
    LabelExcludes,
    LabelText,
    LabelNumber,
    // Usage errors.
    MoreInformation,
    UnknownCommand,
    NotADriveLetter,
    UnexpectedArguments,
    CommandRequired,
    ArgumentRequired,
    ValueNotAllowed,
    ValueOutOfRange,
    NotANumber,
    ValueMissing,
    OptionNeedsOther,
    OptionExcludesOther,
    BadArguments,
    // The command line's own messages.
    NotConfirmed,
    YesNo,
    PinInputEnded,
    NoTerminalForPin,
    PinNotUtf8,
    NotFlashPartition,
    NotCdRomPartition,
    SizeNotMultiple,
    NotARegularFile,
    LockWaiting,
    LockStayed,
    LockObjectsRefused,
    LocksUnusable,
    NoTokenPlugged,
    NoTokenHasDrive,
    NoTokenHasSerial,
    NotNodeOrMountPoint,
    NoSimulatedTokens,
    InterfaceNotBack,
    InterfaceNow,
    InterfaceSwitching,
    ReaderWithCard,
    ReaderEmpty,
    // Progress and the --verbose detail of a failure.
    ProgressWrite,
    ProgressVerify,
    Interrupted,
    CannotOpenToVerify,
    CdReadFailedAt,
    CdDiffersInBlocks,
    DetailReturned,
    DetailFailedStep,
    // vivev provision: its refusals, the lines of each step, the progress lines and the table.
    ProvisionNothingToDo,
    ProvisionWindowsStandIn,
    StepPin,
    StepResize,
    StepReplug,
    StepFormat,
    StepWrite,
    StepVerify,
    StepStarted,
    StepStartedReplug,
    StepWaitingForLock,
    StepDone,
    StepFailed,
    RunStarting,
    RunWaitingForLock,
    RunReplugNow,
    ResultOk,
    ResultFailed,
    ResultInterrupted,
    ResultSkipped,
    ColumnSerial,
    ColumnLetters,
    ColumnStepsDone,
    ColumnResult,
    ColumnTime,
    ResultCode,
    WorkerSignalled,
    WorkerNoResult,
    WorkerNotStarted,
    WorkerNoPin,
    WorkerNotReplugged,
    WorkerNoFlash,
    WorkerNoCd,
    WorkerExitStatus,
    NoLetterLeft,
    TokensWithoutLetters,
    TokenUnreadable,
    Count,
};

// The text in the current language (UTF-8).
const char* Text(CliText id);
// The text with {1}, {2}, ... replaced by `words` in order.
std::string Text(CliText id, const std::vector<std::string>& words);

// How many characters (not UTF-8 bytes) `text` takes on a terminal line.
std::size_t Columns(const std::string& text);
// `text` padded with spaces to `width` characters (not UTF-8 bytes), for columns that hold Cyrillic.
std::string PadColumns(const std::string& text, std::size_t width);

// Puts the parser's own words in the current language: the help flag, the labels and group names
// of `app` and of every subcommand it has now, and its usage-error messages. Called once every
// option is added; in English the parser's own wording is kept, so the manual pages read the same.
void TranslateParser(CLI::App& app);

}  // namespace vivev::cli
