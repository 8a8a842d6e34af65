// vivev provision: prepares many tokens at once. Each selected token gets a worker process of its own
// (the API keeps process-wide state, so parallel tokens mean parallel processes); the PIN is asked
// once and handed to each worker through a pipe; the workers' progress is shown one line per token
// and their results end in one report.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include <utf8.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/iso_image.h"
#include "cli/output.h"
#include "cli/prompts.h"
#include "cli/provision.h"
#include "cli/provision_protocol.h"
#include "crypto/crypto.h"
#include "device/language.h"
#include "device/string_table.h"
#include "libapdu/pin_encoding.h"
#include "ui/logic/cd_logic.h"

namespace vivev::cli::provision {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// Used both as the poll timeout and as the shortest time between two redraws on a terminal.
constexpr auto kRedrawEvery = 100ms;
// A worker asks for its drive's lock before each step that needs it; the wait is shown only when it
// lasts, since an uncontended lock is granted at once.
constexpr auto kLockWaitShownAfter = 500ms;
// Signals that arrive within this time of the first counted interrupt are treated as that same
// Ctrl-C.
constexpr auto kSameInterrupt = 1s;

// A self-pipe. The handler writes into [1], and watch() polls [0]. Both ends are -1 whenever no
// handler is installed.
int signalPipe[2] = {-1, -1};

// The handler calls only write(). The write end is non-blocking, so the byte is dropped when the
// pipe is full, and the result is ignored.
void OnSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &b, 1);
}

// One token's worker as the parent sees it.
struct Run {
    // The token as it was listed; for a token that was left out, it holds only its letters or
    // nothing.
    Listed token;
    std::string serial;
    // The steps this worker is meant to do, in the order prepare() gives them.
    std::vector<Step> planned;
    // Stays -1 when no worker was forked.
    pid_t pid = -1;
    int out = -1;  // the worker's reports; -1 once they ended
    // Bytes read from the reports after the last newline, kept until their line is complete.
    std::string pending;
    int err = -1;  // the worker's standard error; -1 once it ended
    std::string errPending;
    std::string lastError;  // its last line there: why a worker that gives no result ended
    // Steps reported as done, each at most once.
    std::vector<Step> done;
    // The step in progress; it is cleared when a Done event arrives.
    std::optional<Step> current;
    bool waitingForLock = false;
    bool lockWaitLogged = false;  // without a terminal, the lasting wait was said once
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    // Reset by Lock and Step events; it is the base for both the lock-wait delay and the transfer
    // rate.
    Clock::time_point stepStart;
    // Set when the worker is spawned or when the token is left out; finish - start is the time
    // shown in the report.
    Clock::time_point start;
    Clock::time_point finish;
    // Set by the worker's End event; without it, Settle counts the worker as failed.
    bool said_end = false;
    bool exited = false;
    int status = 0;
    // ru_maxrss from wait4, which Linux gives in KiB.
    long peakKiB = 0;
    // Only the first Fail event is kept.
    std::optional<Event> failure;
    bool leftOut = false;     // plugged, but without a drive letter: no worker was started
    bool unreadable = false;  // plugged, but it did not answer: no worker was started either

    // A worker counts as running while either pipe is still open or it is not yet reaped. For
    // example, a worker that has exited but whose stderr is not yet drained is still running.
    bool running() const { return out >= 0 || err >= 0 || !exited; }
    // Waiting for its drive's lock for long enough to be told.
    bool waitsLongForLock(Clock::time_point now) const {
        // For example, a Lock event at t followed by a check at t+0.6 s gives true, while a check
        // at t+0.3 s gives false.
        return waitingForLock && current && now - stepStart > kLockWaitShownAfter;
    }
};

// The step's name as a person reads it; StepName is the one the worker and --json use.
std::string StepText(Step step) {
    // Steps missing from this table fall back to their StepName.
    constexpr std::pair<Step, CliText> kNames[] = {
        {Step::Pin, CliText::StepPin},       {Step::Resize, CliText::StepResize},
        {Step::Replug, CliText::StepReplug}, {Step::Format, CliText::StepFormat},
        {Step::Write, CliText::StepWrite},   {Step::Verify, CliText::StepVerify}};
    for (const auto& [s, id] : kNames) {
        if (s == step) {
            return Text(id);
        }
    }
    return StepName(step);
}

// The order of the checks decides the result. Left-out tokens come first. With no failure, the
// result is "ok" only when End was said and every planned step is done: End with 2 of 3 steps done
// gives "failed".
const char* ResultWord(const Run& r) {
    if (r.leftOut) {
        return r.unreadable ? "failed" : "skipped";
    }
    if (!r.failure) {
        return r.said_end && r.done.size() == r.planned.size() ? "ok" : "failed";
    }
    // kCancelled means "interrupted", whatever step the failure happened in.
    if (r.failure->exitCode == kCancelled) {
        return "interrupted";
    }
    // Refused at the PIN, or gone before it: the token was not touched. One that failed there, did.
    return r.failure->step == Step::Pin && r.failure->exitCode != kFailed ? "skipped" : "failed";
}

// Compares the word, so "ok" here and in the report always agree.
bool Succeeded(const Run& r) {
    return std::string_view(ResultWord(r)) == "ok";
}

// ResultWord as a person reads it.
std::string ResultText(const Run& r) {
    const std::string_view word = ResultWord(r);
    return Text(word == "ok"            ? CliText::ResultOk
                : word == "interrupted" ? CliText::ResultInterrupted
                : word == "skipped"     ? CliText::ResultSkipped
                                        : CliText::ResultFailed);
}

// For example, {Pin, Write} becomes "<pin>,<write>" in the current language; an empty list becomes
// "-".
std::string StepList(const std::vector<Step>& steps) {
    std::string s;
    for (Step st : steps) {
        s += s.empty() ? "" : ",";
        s += StepText(st);
    }
    return s.empty() ? "-" : s;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Builds "<id> <message>", adds " (<detail>)" only when the detail differs from the message, then
// adds " [<result code>]" when the result is nonzero. With no message id, the raw text is used
// instead.
std::string ErrorText(const Event& f) {
    std::string s;
    if (f.messageId != 0) {
        s = std::to_string(f.messageId) + " " + Text(f.messageId);
        if (!f.text.empty() && f.text != Text(f.messageId)) {
            s += " (" + f.text + ")";
        }
    } else {
        s = f.text;
    }
    if (f.result != 0) {
        s += " [" + Text(CliText::ResultCode, {std::to_string(f.result)}) + "]";
    }
    return s;
}

// Lock, Step and Progress all set the current step. Lock also clears lockWaitLogged, so each new
// wait can be logged once. Step zeroes the byte counts, so the previous step's percentage does not
// carry over.
void Apply(Run& r, const Event& e) {
    const auto now = Clock::now();
    switch (e.kind) {
        case EventKind::Lock:
            r.current = e.step;
            r.waitingForLock = true;
            r.lockWaitLogged = false;
            r.stepStart = now;
            break;
        case EventKind::Step:
            r.current = e.step;
            r.waitingForLock = false;
            r.bytesDone = r.bytesTotal = 0;
            r.stepStart = now;
            break;
        case EventKind::Progress:
            r.current = e.step;
            r.waitingForLock = false;
            r.bytesDone = e.done;
            r.bytesTotal = e.total;
            break;
        case EventKind::Done:
            if (std::find(r.done.begin(), r.done.end(), e.step) == r.done.end()) {
                r.done.push_back(e.step);
            }
            r.current.reset();
            break;
        case EventKind::Fail:
            if (!r.failure) {
                r.failure = e;
            }
            break;
        case EventKind::End:
            r.said_end = true;
            break;
    }
}

// After the worker is gone: a worker that died without its last word failed in the step it was in.
void Settle(Run& r, bool interrupted) {
    // Keeps a finish time that reap or EndUnstarted already set.
    if (r.finish == Clock::time_point{}) {
        r.finish = Clock::now();
    }
    // A worker that reported a failure or said End keeps what it said.
    if (r.failure || r.said_end) {
        return;
    }
    Event f;
    f.kind = EventKind::Fail;
    // Blames the step in progress; if there is none, the first planned step; if nothing was
    // planned, Pin.
    f.step = r.current.value_or(r.planned.empty() ? Step::Pin : r.planned.front());
    // During an interrupt, a silent worker becomes "interrupted" rather than "failed" in
    // ResultWord.
    f.exitCode = interrupted ? kCancelled : kFailed;
    // For example, a worker that exited with status 3 and never said End gets "<no result> <exit
    // status 3>: <its last stderr line>".
    f.text = WIFSIGNALED(r.status) ? Text(CliText::WorkerSignalled, {std::to_string(WTERMSIG(r.status))})
                                   : Text(CliText::WorkerNoResult);
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0) {
        f.text += " " + Text(CliText::WorkerExitStatus, {std::to_string(WEXITSTATUS(r.status))});
    }
    if (!r.lastError.empty()) {
        f.text += ": " + r.lastError;
    }
    r.failure = f;
}

std::string ProgressLine(const Run& r) {
    // The serial is cut to 16 bytes and then padded to 16 columns.
    const std::string serial = PadColumns(r.serial.substr(0, 16), 16) + " ";
    if (!r.running()) {
        return serial + ResultText(r);
    }
    if (!r.current) {
        return serial + Text(CliText::RunStarting);
    }
    // The step's column is as wide as its longest name in the current language.
    std::size_t width = 0;
    // Computed on every call, so the column fits the longest step name in whichever language is in
    // use.
    for (Step s : kAllSteps) {
        width = std::max(width, Columns(StepText(s)));
    }
    const std::string step = PadColumns(StepText(*r.current), width) + " ";
    if (r.waitsLongForLock(Clock::now())) {
        return serial + step + Text(CliText::RunWaitingForLock, {LettersText(r.token.letters)});
    }
    if (*r.current == Step::Replug) {
        return serial + step + Text(CliText::RunReplugNow);
    }
    // No size is known yet, so only the step name is shown; this also keeps the division below
    // from dividing by zero.
    if (r.bytesTotal == 0) {
        return serial + StepText(*r.current);
    }
    const double s = Seconds(Clock::now() - r.stepStart);
    // The rate is measured from the step's start. For example, 52428800 bytes after 10 s gives 5.0
    // MiB/s, and 512 of 1024 bytes shows 50%.
    const double rate = s > 0 ? static_cast<double>(r.bytesDone) / s / 1048576.0 : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3d%% %7.1f MiB/s", static_cast<int>(r.bytesDone * 100 / r.bytesTotal),
                  rate);
    return serial + step + buf;
}

// run() goes in this order: check arguments, pick tokens, confirm, read the PIN, plan one Run per
// token, install signal handlers, spawn workers, watch them until their pipes close, restore the
// handlers, then report.
class ProvisionCommand final : public Command {
public:
    ProvisionCommand() : Command("provision", Text(CliText::ProvisionDescription)) {}

    Needs needs() const override { return Needs::Tokens; }

    void addOptions(CLI::App& sub, CommonOptions& common) override {
        sub.add_option("--serial", serials_, Text(CliText::ProvisionSerial));
        sub.add_option("--letter", letters_, Text(CliText::ProvisionLetter));
        // The option itself is kept, so that count() can tell whether --label was given at all; an
        // empty label still counts as given and plans a format.
        label_ = sub.add_option("--label", labelText_, Text(CliText::ProvisionLabel));
        sub.add_option("--iso", iso_, Text(CliText::ProvisionIso));
        sub.add_flag("--verify", verify_, Text(CliText::ProvisionVerify));
        // 0, the default, means no resize; the multiple-of-step rule is checked in checkArguments.
        sub.add_option("--cd-mib", cdMib_, Text(CliText::ProvisionCdMib))
            ->check(CLI::Range(ui::kCdSizeMinMiB, ui::kCdSizeMaxMiB));
        sub.add_flag("--pin-stdin", pinStdin_, Text(CliText::PinStdin));
        sub.add_flag("--yes,-y", yes_, Text(CliText::AssumeYes));
        sub.add_flag("--json", common.json, Text(CliText::ProvisionJson));
    }

    int run(Context& ctx) override {
        // Every usage problem is caught here, before any token is selected or touched.
        if (int rc = checkArguments(); rc != kOk) {
            return rc;
        }
        std::vector<const Listed*> chosen;
        std::vector<std::string> leftOut;
        std::vector<const Unreadable*> unanswered;
        if (int rc = select(ctx, chosen, leftOut, unanswered); rc != kOk) {
            return rc;
        }
        if (!leftOut.empty()) {
            std::cerr << "vivev: " << WithoutLettersNote(leftOut) << "\n";
        }
        // Nothing to ask for when no chosen token can be worked on.
        const bool work = !chosen.empty();
        // Confirmation is asked only when a format (--label) or a resize (--cd-mib) is planned.
        if (work && (label_->count() > 0 || cdMib_ != 0) &&
            !Confirm(Text(device::IDS_FORMAT_WARNING), yes_)) {
            return kCancelled;
        }
        std::string pin;
        // The PIN is read only for the plans that include the Pin step, the same condition
        // prepare() uses.
        if (work && (!iso_.empty() || cdMib_ != 0)) {
            auto typed = ReadPin(pinStdin_);
            // No PIN at all (input ended or was refused) means cancelled; an empty PIN is refused
            // as kAdminRefused.
            if (!typed) {
                return kCancelled;
            }
            if (typed->empty()) {
                Fail(device::IDS_PIN_EMPTY);
                return kAdminRefused;
            }
            // The line each worker reads; made with room for it so that it never moves.
            pin.reserve(typed->size() * 3 + 1);
            utf8::utf16to8(typed->begin(), typed->end(), std::back_inserter(pin));
            pin.push_back('\n');
            // The UTF-16 copy is wiped as soon as it has been converted.
            libapdu::SecureWipe(*typed);
        }
        // Counts every plugged token that could be read, not only the chosen ones.
        const bool sole = ctx.tokens.size() == 1;
        const auto started = Clock::now();
        // Runs are ordered chosen, then left out, then unanswered; the table and the JSON keep
        // this order.
        for (const Listed* t : chosen) {
            runs_.push_back(prepare(*t));
        }
        for (const auto& serial : leftOut) {
            runs_.push_back(leaveOut(serial));
        }
        for (const Unreadable* u : unanswered) {
            runs_.push_back(leaveOut(*u));
        }
        // Handlers go in before any fork, so a Ctrl-C during spawning still reaches the pipe.
        installSignals();
        verbose_ = ctx.options.verbose;
        for (auto& r : runs_) {
            // Left-out runs were already ended by EndUnstarted and get no worker.
            if (!r.leftOut) {
                spawn(r, pin, sole, verbose_);
            }
        }
        // Wiped only after every worker has been written its copy.
        crypto::Wipe(pin.data(), pin.size());
        pin.clear();
        watch();
        restoreSignals();
        report(ctx.options.json, Seconds(Clock::now() - started));
        // Any run that is not "ok", including a skipped token, makes the exit code kSomeFailed.
        return std::all_of(runs_.begin(), runs_.end(), Succeeded) ? kOk : kSomeFailed;
    }

private:
    // cdMib_ 0 passes the multiple test, because 0 % step is 0. The ISO's size is checked here, so
    // an unreadable file stops the command before tokens are chosen.
    int checkArguments() {
        if (label_->count() == 0 && iso_.empty() && cdMib_ == 0) {
            std::cerr << "vivev: " << Text(CliText::ProvisionNothingToDo) << "\n";
            return kUsage;
        }
        if (verify_ && iso_.empty()) {
            std::cerr << "vivev: " << Text(CliText::OptionNeedsOther, {"--verify", "--iso"}) << "\n";
            return kUsage;
        }
        if (cdMib_ % ui::kCdSizeStepMiB != 0) {
            std::cerr << "vivev: " << Text(CliText::SizeNotMultiple, {std::to_string(ui::kCdSizeStepMiB)})
                      << "\n";
            return kUsage;
        }
        if (label_->count() > 0 && !EncodeLabel(labelText_)) {
            Fail(device::IDS_LABEL_NOT_ENCODABLE);
            return kUsage;
        }
        if (!iso_.empty()) {
            IsoStop why{};
            if (!IsoFileSize(iso_, why)) {
                Fail(why.messageId, why.detail);
                return why.exitCode;
            }
        }
        return kOk;
    }

    // The tokens to prepare; `leftOut`: those of them plugged in but unseen for want of a drive letter;
    // `unanswered`: those of them that did not answer.
    int select(const Context& ctx, std::vector<const Listed*>& chosen, std::vector<std::string>& leftOut,
               std::vector<const Unreadable*>& unanswered) const {
        // Serials of plugged tokens that have no drive letter.
        const auto unseen = TokensWithoutLetters(ctx.host.drivePlaces, ctx.tokens);
        const auto isUnseen = [&unseen](const std::string& serial) {
            return std::find(unseen.begin(), unseen.end(), serial) != unseen.end();
        };
        // The set keeps a token named both by serial and by letter from being chosen twice.
        std::set<const Listed*> seen;
        auto add = [&](const Listed* t) {
            if (seen.insert(t).second) {
                chosen.push_back(t);
            }
        };
        auto addUnanswered = [&](const Unreadable* u) {
            if (std::find(unanswered.begin(), unanswered.end(), u) == unanswered.end()) {
                unanswered.push_back(u);
            }
        };
        // No break in the inner loop, so when two listed tokens share a serial, the last one wins.
        for (const auto& s : serials_) {
            const Listed* found = nullptr;
            for (const auto& t : ctx.tokens) {
                if (Field(t.info.serialText, sizeof t.info.serialText) == s) {
                    found = &t;
                }
            }
            // A serial that is not among the readable tokens is looked for among the unreadable
            // ones first, then among the unseen ones. Only when it is in neither does the whole
            // command stop with kNoDevice.
            if (found == nullptr) {
                const auto u = std::find_if(ctx.unreadable.begin(), ctx.unreadable.end(),
                                            [&s](const Unreadable& t) { return t.serial == s; });
                if (u != ctx.unreadable.end()) {
                    addUnanswered(&*u);
                    continue;
                }
            }
            if (found == nullptr && isUnseen(s)) {
                if (std::find(leftOut.begin(), leftOut.end(), s) == leftOut.end()) {
                    leftOut.push_back(s);
                }
                continue;
            }
            if (found == nullptr) {
                Fail(device::IDS_NO_DEVICE, Text(CliText::NoTokenHasSerial, {s}));
                return kNoDevice;
            }
            add(found);
        }
        for (const auto& l : letters_) {
            // A value that is not a drive letter gives kUsage; a valid letter with no token on it
            // gives kNoDevice.
            const auto letter = ParseDrive(l);
            const Listed* found = letter ? FindToken(ctx.tokens, *letter) : nullptr;
            if (const Unreadable* u =
                    letter && found == nullptr ? FindUnreadable(ctx.unreadable, *letter) : nullptr) {
                addUnanswered(u);
                continue;
            }
            if (found == nullptr) {
                Fail(device::IDS_NO_DEVICE, Text(CliText::NoTokenHasDrive, {l}));
                return letter ? kNoDevice : kUsage;
            }
            add(found);
        }
        // With no --serial and no --letter, every readable, unseen and unreadable token is
        // included.
        if (serials_.empty() && letters_.empty()) {
            for (const auto& t : ctx.tokens) {
                add(&t);
            }
            leftOut = unseen;
            for (const auto& u : ctx.unreadable) {
                addUnanswered(&u);
            }
        }
        // Having only left-out or unanswered tokens still goes ahead; they appear in the report.
        if (chosen.empty() && leftOut.empty() && unanswered.empty()) {
            Fail(device::IDS_NO_DEVICE);
            return kNoDevice;
        }
        return kOk;
    }

    // The plan order is Pin, Resize, Replug, Format, Write, Verify. For example, --cd-mib 512
    // --iso f --verify gives Pin, Resize, Replug, Write, Verify. checkArguments ensures at least
    // one step is planned.
    Run prepare(const Listed& t) const {
        Run r;
        r.token = t;
        r.serial = Field(t.info.serialText, sizeof t.info.serialText);
        if (!iso_.empty() || cdMib_ != 0) {
            r.planned.push_back(Step::Pin);
        }
        if (cdMib_ != 0) {
            r.planned.push_back(Step::Resize);
            r.planned.push_back(Step::Replug);
        }
        if (label_->count() > 0) {
            r.planned.push_back(Step::Format);
        }
        if (!iso_.empty()) {
            r.planned.push_back(Step::Write);
            if (verify_) {
                r.planned.push_back(Step::Verify);
            }
        }
        return r;
    }

    // A plugged token the machine gave no drive letter: in the report, not worked on.
    Run leaveOut(const std::string& serial) const {
        // The empty token is used only to get the planned steps, whose first step EndUnstarted
        // blames.
        Run r = prepare(Listed{});
        r.serial = serial;
        r.leftOut = true;
        r.start = Clock::now();
        // ResultWord calls this "skipped", since the token is not also unreadable.
        EndUnstarted(r, kNoDevice, Text(CliText::NoLetterLeft));
        return r;
    }

    Run leaveOut(const Unreadable& u) const {
        Listed where;
        where.letters = u.letters;
        Run r = prepare(where);
        r.serial = u.serial;
        r.leftOut = true;
        r.unreadable = true;
        r.start = Clock::now();
        EndUnstarted(r, kFailed, UnreadableText(u));
        // Recorded so the report shows the device search error and its result code, as vivev list
        // does.
        r.failure->messageId = device::IDS_DEVICE_SEARCH_ERROR;
        r.failure->result = u.error.code;
        return r;
    }

    // Starts this same program as the worker command, with stdin carrying the PIN, stdout the
    // reports and stderr the error text.
    void spawn(Run& r, const std::string& pin, bool sole, bool verbose) {
        // The worker's texts end up in this report, so it speaks this process's language.
        std::vector<std::string> args = {"vivev", "--lang",
                                         std::string(device::LanguageCode(device::CurrentLanguage()))};
        if (verbose) {
            args.emplace_back("--verbose");
        }
        args.insert(args.end(), {kWorkerCommand, "--serial", r.serial});
        if (label_->count() > 0) {
            args.insert(args.end(), {"--label", labelText_});
        }
        if (!iso_.empty()) {
            args.insert(args.end(), {"--iso", iso_});
        }
        if (verify_) {
            args.emplace_back("--verify");
        }
        if (cdMib_ != 0) {
            args.insert(args.end(), {"--cd-mib", std::to_string(cdMib_)});
        }
        // --sole is passed when exactly one readable token is plugged in.
        if (sole) {
            args.emplace_back("--sole");
        }
        // Standard input (the PIN), the reports, standard error (why a worker could not start).
        int in[2];
        int out[2];
        int err[2];
        r.start = Clock::now();
        // With O_CLOEXEC, the original pipe ends close at exec, so one worker does not hold
        // another worker's pipes open. dup2 clears the flag on the copies it makes, so the worker
        // keeps its own three.
        if (::pipe2(in, O_CLOEXEC) != 0) {
            failToStart(r);
            return;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            CloseBoth(in);
            failToStart(r);
            return;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            CloseBoth(in);
            CloseBoth(out);
            failToStart(r);
            return;
        }
        // argv points into the strings of args, which outlive the execv in the child.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // Taken before fork, for the parent-still-alive check in the child.
        const pid_t parent = ::getpid();
        r.pid = ::fork();
        if (r.pid == 0) {
            // The worker stops with its parent, however the parent ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent ended before prctl took effect, no death signal would come, so the
            // child exits.
            if (::getppid() != parent) {
                ::_exit(kFailed);
            }
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::execv("/proc/self/exe", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // fork failed, so the parent also closes the ends it would have kept.
        if (r.pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            ::close(err[0]);
            failToStart(r);
            return;
        }
        r.out = out[0];
        r.err = err[0];
        // The PIN goes in one write, then the write end is closed so the worker sees end of input;
        // the write's result is not checked.
        if (!pin.empty()) {
            [[maybe_unused]] const auto n = ::write(in[1], pin.data(), pin.size());
        }
        ::close(in[1]);
    }

    static void CloseBoth(int (&fds)[2]) {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    static void failToStart(Run& r) { EndUnstarted(r, kFailed, Text(CliText::WorkerNotStarted)); }

    // A token whose worker never ran: failed in its first step, for the reason given.
    static void EndUnstarted(Run& r, int exitCode, std::string why) {
        Event f;
        f.kind = EventKind::Fail;
        f.step = r.planned.front();
        f.exitCode = exitCode;
        f.text = std::move(why);
        r.failure = f;
        r.exited = true;
        r.finish = Clock::now();
    }

    void installSignals() {
        // If the pipe cannot be made, no handler is installed; a Ctrl-C then ends this process by
        // default, and the workers get SIGTERM through PDEATHSIG.
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            signalPipe[0] = signalPipe[1] = -1;
            return;
        }
        struct sigaction sa {};
        // Without SA_RESTART, poll and read can return EINTR, which readFrom and readErrorsFrom
        // treat as "try again".
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &oldInt_);
        ::sigaction(SIGTERM, &sa, &oldTerm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    }

    // The pipe is closed only after the old handlers are back, so no handler writes to a closed
    // descriptor.
    void restoreSignals() {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGPIPE, &oldPipe_, nullptr);
        for (int& fd : signalPipe) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

    // Ctrl-C once: every worker stops at its next safe point and says where it was. Twice: they are
    // ended at once.
    void stopWorkers() {
        // One Ctrl-C may arrive more than once: the terminal signals the whole process group, and a
        // wrapper such as timeout relays it again.
        const auto now = Clock::now();
        // For example, a Ctrl-C at t=0 sends SIGINT; the same Ctrl-C relayed at t=0.05 s is
        // ignored; another Ctrl-C at t=2 s sends SIGKILL. Only the first interrupt's time is kept.
        if (interrupts_ > 0 && now - firstInterrupt_ < kSameInterrupt) {
            return;
        }
        if (interrupts_++ == 0) {
            firstInterrupt_ = now;
        }
        for (auto& r : runs_) {
            // Runs that never started or were already reaped are skipped.
            if (!r.exited && r.pid > 0) {
                ::kill(r.pid, interrupts_ == 1 ? SIGINT : SIGKILL);
            }
        }
    }

    // Splits the reports into lines and applies each one Parse accepts; other lines are dropped.
    // Without a terminal, every event except Lock is logged at once, and Lock is logged later only
    // if it lasts. A read of 0, or any error other than EINTR, closes the pipe.
    void readFrom(Run& r) {
        char buf[4096];
        const ssize_t n = ::read(r.out, buf, sizeof buf);
        if (n > 0) {
            r.pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = r.pending.find('\n')) != std::string::npos) {
                if (auto e = Parse(std::string_view(r.pending).substr(0, nl))) {
                    Apply(r, *e);
                    if (!tty_ && e->kind != EventKind::Lock) {
                        Log(r, *e);
                    }
                }
                r.pending.erase(0, nl + 1);
            }
            return;
        }
        if (n < 0 && errno == EINTR) {
            return;
        }
        ::close(r.out);
        r.out = -1;
    }

    // The worker's standard error: its last line is kept for the report (a worker that fails to
    // start says why only there), and with --verbose every line is passed on, marked with the serial.
    void readErrorsFrom(Run& r) const {
        // A line with no newline is cut at this length, so the buffer cannot grow without bound.
        constexpr std::size_t kLongestLine = 4096;
        char buf[4096];
        const ssize_t n = ::read(r.err, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            return;
        }
        if (n > 0) {
            r.errPending.append(buf, static_cast<std::size_t>(n));
        }
        // On end of input or error, whatever is left without a newline is taken as the last line.
        const bool ended = n <= 0;
        std::size_t nl;
        while ((nl = r.errPending.find('\n')) != std::string::npos ||
               (!r.errPending.empty() && (ended || r.errPending.size() >= kLongestLine))) {
            // For example, 5000 bytes with no newline give a 4096-byte piece, and the other 904
            // wait. The newline is skipped only when the cut falls exactly on it.
            const std::size_t cut = std::min(nl, std::min(r.errPending.size(), kLongestLine));
            keepErrorLine(r, r.errPending.substr(0, cut));
            r.errPending.erase(0, cut == nl ? cut + 1 : cut);
        }
        if (ended) {
            ::close(r.err);
            r.err = -1;
        }
    }

    // Under --verbose, every line is echoed with the serial in front. For the report, the
    // program-name prefix is stripped, the line is kept to 300 bytes, and blank lines never
    // replace an earlier one.
    void keepErrorLine(Run& r, std::string line) const {
        if (verbose_) {
            std::fprintf(stderr, "%s: %s\n", r.serial.c_str(), line.c_str());
            std::fflush(stderr);
        }
        constexpr std::string_view kOwnName = "vivev: ";
        if (line.starts_with(kOwnName)) {
            line.erase(0, kOwnName.size());
        }
        constexpr std::size_t kKept = 300;
        if (line.size() > kKept) {
            line.resize(kKept);
        }
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            r.lastError = std::move(line);
        }
    }

    // Blocks only when asked to and only for a worker whose two pipes are both closed; otherwise
    // it polls with WNOHANG.
    void reap(bool block) {
        for (auto& r : runs_) {
            if (r.exited || r.pid <= 0) {
                continue;
            }
            int status = 0;
            rusage usage{};
            const pid_t got = ::wait4(r.pid, &status, block && r.out < 0 && r.err < 0 ? 0 : WNOHANG, &usage);
            if (got == r.pid) {
                r.exited = true;
                r.status = status;
                r.peakKiB = usage.ru_maxrss;
                r.finish = Clock::now();
            }
        }
    }

    // Without a terminal to redraw on, each step's start and end as a line of its own, for logs
    // and for whoever must re-plug a resized token.
    static void Log(const Run& r, const Event& e) {
        CliText what{};
        switch (e.kind) {
            case EventKind::Step:
                what = e.step == Step::Replug ? CliText::StepStartedReplug : CliText::StepStarted;
                break;
            case EventKind::Lock:
                what = CliText::StepWaitingForLock;
                break;
            case EventKind::Done:
                what = CliText::StepDone;
                break;
            case EventKind::Fail:
                what = CliText::StepFailed;
                break;
            // Progress and End have no line of their own.
            default:
                return;
        }
        std::fprintf(stderr, "%s %s: %s\n", r.serial.c_str(), StepText(e.step).c_str(), Text(what));
        std::fflush(stderr);
    }

    // Logs each lasting wait once per Lock event, because the Lock event itself was not logged in
    // readFrom.
    void logLastingLockWaits() {
        const auto now = Clock::now();
        for (auto& r : runs_) {
            if (r.running() && !r.lockWaitLogged && r.waitsLongForLock(now)) {
                Event e;
                e.kind = EventKind::Lock;
                e.step = *r.current;
                Log(r, e);
                r.lockWaitLogged = true;
            }
        }
    }

    // Rebuilds the poll set each round from the open descriptors, and ends once only the signal
    // pipe is left. Then it waits for every worker, settles the silent ones and draws a final
    // time.
    void watch() {
        const bool tty = tty_;
        auto lastDraw = Clock::time_point{};
        std::size_t drawn = 0;
        for (;;) {
            std::vector<pollfd> fds;
            // Whose each descriptor is, and whether it is that worker's standard error.
            std::vector<std::pair<Run*, bool>> owners;
            if (signalPipe[0] >= 0) {
                fds.push_back({signalPipe[0], POLLIN, 0});
                owners.emplace_back(nullptr, false);
            }
            for (auto& r : runs_) {
                if (r.out >= 0) {
                    fds.push_back({r.out, POLLIN, 0});
                    owners.emplace_back(&r, false);
                }
                if (r.err >= 0) {
                    fds.push_back({r.err, POLLIN, 0});
                    owners.emplace_back(&r, true);
                }
            }
            // No worker pipe is open any more.
            if (owners.size() == (signalPipe[0] >= 0 ? 1u : 0u)) {
                break;
            }
            ::poll(fds.data(), fds.size(), static_cast<int>(kRedrawEvery.count()));
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // POLLHUP and POLLERR are read too, so that end of input is seen and the
                // descriptor is closed.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const auto [owner, isErrors] = owners[i];
                if (owner == nullptr) {
                    unsigned char sig[16];
                    // Drains every queued byte, so several signals in one round lead to one
                    // stopWorkers call.
                    while (::read(signalPipe[0], sig, sizeof sig) > 0) {
                    }
                    stopWorkers();
                } else if (isErrors) {
                    readErrorsFrom(*owner);
                } else {
                    readFrom(*owner);
                }
            }
            // A worker can exit before its pipes are drained; reaping it early records its finish
            // time.
            reap(false);
            if (!tty) {
                logLastingLockWaits();
            }
            // Redraws no more often than kRedrawEvery, however many events arrive.
            if (tty && Clock::now() - lastDraw >= kRedrawEvery) {
                drawn = draw(drawn);
                lastDraw = Clock::now();
            }
        }
        // All pipes are closed by now, so this waits for every worker not yet reaped.
        reap(true);
        for (auto& r : runs_) {
            Settle(r, interrupts_ > 0);
        }
        if (tty) {
            draw(drawn);
        }
    }

    // Redraws the lines in place: back up over the ones drawn last time.
    std::size_t draw(std::size_t drawn) const {
        std::string s;
        if (drawn > 0) {
            s += "\x1b[" + std::to_string(drawn) + "A";
        }
        for (const auto& r : runs_) {
            s += "\r\x1b[K" + ProgressLine(r) + "\n";
        }
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
        return runs_.size();
    }

    void report(bool asJson, double seconds) const {
        rusage self{};
        ::getrusage(RUSAGE_SELF, &self);
        if (asJson) {
            json tokens = json::array();
            for (const auto& r : runs_) {
                json planned = json::array();
                json done = json::array();
                for (Step s : r.planned) {
                    planned.push_back(StepName(s));
                }
                for (Step s : r.done) {
                    done.push_back(StepName(s));
                }
                // "text" is the message in the current language when there is an id, otherwise the
                // raw text; "detail" is always the raw text.
                json error = nullptr;
                if (r.failure) {
                    error = {
                        {"step", StepName(r.failure->step)},
                        {"exit", r.failure->exitCode},
                        {"message", r.failure->messageId},
                        {"text", r.failure->messageId != 0 ? Text(r.failure->messageId) : r.failure->text},
                        {"detail", r.failure->text},
                        {"result", r.failure->result}};
                }
                tokens.push_back({{"serial", r.serial},
                                  {"letters", LettersText(r.token.letters)},
                                  {"steps", planned},
                                  {"done", done},
                                  {"result", ResultWord(r)},
                                  {"error", error},
                                  {"seconds", Seconds(r.finish - r.start)},
                                  {"peakKiB", r.peakKiB}});
            }
            // Both counts use the same Succeeded, so they add up to the number of runs.
            const auto ok = std::count_if(runs_.begin(), runs_.end(), Succeeded);
            const json doc = {{"tokens", tokens},
                              {"succeeded", ok},
                              {"failed", static_cast<long>(runs_.size()) - ok},
                              {"interrupted", interrupts_ > 0},
                              {"seconds", seconds},
                              {"parentPeakKiB", self.ru_maxrss}};
            std::cout << doc.dump(2) << "\n";
            return;
        }
        // Columns counted in characters, so Cyrillic headings and step names keep them straight.
        const auto row = [](const std::string& serial, const std::string& letters, const std::string& steps,
                            const std::string& result, const std::string& time) {
            // The columns are 16, 10, 30 and 11 characters wide, then the time right-aligned in 8.
            const std::string line = PadColumns(serial, 16) + " " + PadColumns(letters, 10) + " " +
                                     PadColumns(steps, 30) + " " + PadColumns(result, 11) + " " +
                                     std::string(Columns(time) < 8 ? 8 - Columns(time) : 0, ' ') + time;
            std::printf("%s\n", line.c_str());
        };
        row(Text(CliText::ColumnSerial), Text(CliText::ColumnLetters), Text(CliText::ColumnStepsDone),
            Text(CliText::ColumnResult), Text(CliText::ColumnTime));
        for (const auto& r : runs_) {
            char time[32];
            std::snprintf(time, sizeof time, "%.1fs", Seconds(r.finish - r.start));
            row(r.serial, LettersText(r.token.letters), StepList(r.done), ResultText(r), time);
        }
        // Each failure follows the table on its own line: serial, step and error text.
        for (const auto& r : runs_) {
            if (r.failure) {
                std::printf("%s: %s: %s\n", r.serial.c_str(), StepText(r.failure->step).c_str(),
                            ErrorText(*r.failure).c_str());
            }
        }
        std::fflush(stdout);
    }

    std::vector<std::string> serials_;
    std::vector<std::string> letters_;
    // The parser's option for --label, kept so count() can show whether it was given.
    CLI::Option* label_ = nullptr;
    std::string labelText_;
    std::string iso_;
    bool verify_ = false;
    // 0 means no resize.
    std::int32_t cdMib_ = 0;
    bool pinStdin_ = false;
    bool yes_ = false;
    std::vector<Run> runs_;
    bool verbose_ = false;
    // Counts distinct interrupts: the first stops workers with SIGINT, and any later one sends
    // SIGKILL.
    int interrupts_ = 0;
    Clock::time_point firstInterrupt_;
    // Checked on stderr, because the progress lines and logs go there.
    bool tty_ = ::isatty(STDERR_FILENO) != 0;
    // The actions that were in place before installSignals, put back by restoreSignals.
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldPipe_ {};
};

}  // namespace
}  // namespace vivev::cli::provision

namespace vivev::cli {

std::unique_ptr<Command> MakeProvisionCommand() {
    return std::make_unique<provision::ProvisionCommand>();
}

}  // namespace vivev::cli
