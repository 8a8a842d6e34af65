// vivev provision-worker: one token's share of vivev provision, in a process of its own, since the API
// keeps process-wide state. Started by the parent, never by a person: the administrator PIN comes on
// standard input, what happens goes out on standard output in the line protocol, and it touches no
// token but the one with its serial.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include <utf8.h>
#include <CLI/CLI.hpp>

#include "cli/cli_text.h"
#include "cli/command.h"
#include "cli/iso_image.h"
#include "cli/output.h"
#include "cli/prompts.h"
#include "cli/provision.h"
#include "cli/provision_protocol.h"
#include "device/string_table.h"
#include "libapdu/pin_encoding.h"
#include "smartcard/admin_check.h"
#include "ui/logic/cd_logic.h"
#include "ui/logic/label_encoding.h"

namespace vivev::cli::provision {

std::optional<std::vector<char>> EncodeLabel(const std::string& utf8Label) {
    std::u16string label16;
    try {
        label16 = utf8::utf8to16(utf8Label);
    } catch (const utf8::exception&) {
        return std::nullopt;
    }
    const auto encoded = ui::EncodeLabelCp866(label16);
    if (!encoded.ok()) {
        return std::nullopt;
    }
    return std::vector<char>(encoded.bytes.begin(), encoded.bytes.end());
}

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
    stopRequested = 1;
}

// The parent shows a line ten times a second at most; more would only fill the pipe.
constexpr auto kProgressEvery = 100ms;
// How long a resized token may take to be unplugged and plugged in again.
constexpr auto kReplugWait = 10min;
constexpr auto kReplugPoll = 300ms;
// A token coming back shows its drives one after another: how long to wait for those the next steps
// need before going on without them (the step then says what is missing).
constexpr auto kDrivesSettle = 30s;

// One whole line per write, so a line never mixes with anything.
void Say(const Event& e) {
    const std::string line = Format(e) + "\n";
    std::size_t off = 0;
    while (off < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
        if (n <= 0) {
            return;  // the parent is gone; the work goes on to a consistent end
        }
        off += static_cast<std::size_t>(n);
    }
}

void Say(EventKind kind, Step step) {
    Event e;
    e.kind = kind;
    e.step = step;
    Say(e);
}

// A failed step, reported; carries what the parent shows.
struct StepFailed {
    int exitCode;
    std::uint32_t messageId;
    std::int32_t result;
    std::string text;
};

[[noreturn]] void Throw(int exitCode, std::uint32_t messageId, std::int32_t result, std::string text) {
    throw StepFailed{exitCode, messageId, result, std::move(text)};
}

void StopIfAsked() {
    if (stopRequested != 0) {
        Throw(kCancelled, 0, 0, Text(CliText::Interrupted));
    }
}

class ProvisionWorkerCommand final : public Command {
public:
    ProvisionWorkerCommand() : Command(kWorkerCommand, "") {}

    Needs needs() const override { return Needs::Tokens; }

    void addOptions(CLI::App& sub, CommonOptions&) override {
        sub.group("");  // not for people: vivev provision starts it
        sub.add_option("--serial", serial_)->required();
        label_ = sub.add_option("--label", labelText_);
        sub.add_option("--iso", iso_);
        sub.add_flag("--verify", verify_);
        sub.add_option("--cd-mib", cdMib_);
        sub.add_flag("--sole", sole_);
    }

    int run(Context& ctx) override {
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        std::signal(SIGPIPE, SIG_IGN);
        // A failure before the first step is reported as that step's.
        Step current = !iso_.empty() || cdMib_ != 0 ? Step::Pin
                       : label_->count() > 0        ? Step::Format
                                                    : Step::Write;
        try {
            const Listed* token = find(ctx.tokens);
            if (token == nullptr) {
                noToken(ctx.unreadable);
            }
            // A unit the work needs and the token lacks fails it before the PIN is asked for and
            // before anything is changed.
            const auto lacking = [&](Step step, std::uint32_t messageId, CliText noUnit) {
                current = step;
                const auto short_ = ctx.host.drivePlaces != nullptr
                                        ? ctx.host.drivePlaces->tokensLackingLetters()
                                        : std::vector<std::string>{};
                const bool noLetter = std::find(short_.begin(), short_.end(), serial_) != short_.end();
                Throw(kFailed, messageId, 0, Text(noLetter ? CliText::NoLetterLeft : noUnit));
            };
            if (cdMib_ != 0 && token->letters.cdLetter == 0) {
                lacking(Step::Resize, device::IDS_CD_RESIZE_ERROR, CliText::WorkerNoCd);
            }
            if (!iso_.empty() && token->letters.cdLetter == 0) {
                lacking(Step::Write, device::IDS_CD_WRITE_BLOCK_ERROR, CliText::WorkerNoCd);
            }
            if (label_->count() > 0 && token->letters.vivevLetter == 0) {
                lacking(Step::Format, device::IDS_FORMAT_ERROR, CliText::WorkerNoFlash);
            }
            if (!iso_.empty() || cdMib_ != 0) {
                current = Step::Pin;
                checkPin(ctx);
            }
            if (cdMib_ != 0) {
                current = Step::Resize;
                resize(*token);
                current = Step::Replug;
                token = waitForReplug();
            }
            if (label_->count() > 0) {
                current = Step::Format;
                format(*token);
            }
            if (!iso_.empty()) {
                current = Step::Write;
                writeImage(ctx, *token, current);
            }
        } catch (const StepFailed& f) {
            fail(current, f.exitCode, f.messageId, f.result, f.text);
        } catch (const device::CPhiException& e) {
            std::string text = Text(device::ResultMessageId(e.code));
            if (!e.failedStep.empty()) {
                text +=
                    "; failed step: " + e.failedStep + " (result " + std::to_string(e.failedStepResult) + ")";
            }
            fail(current, kFailed, MessageOf(current), e.code, text);
        } catch (const std::exception& e) {
            fail(current, kFailed, MessageOf(current), 0, e.what());
        }
        Say(EventKind::End, current);
        return kOk;
    }

private:
    static std::uint32_t MessageOf(Step step) {
        switch (step) {
            case Step::Resize:
            case Step::Replug:
                return device::IDS_CD_RESIZE_ERROR;
            case Step::Format:
                return device::IDS_FORMAT_ERROR;
            case Step::Write:
            case Step::Verify:
                return device::IDS_CD_WRITE_BLOCK_ERROR;
            case Step::Pin:
                break;
        }
        return device::IDS_PIN_UNKNOWN_ERROR;
    }

    static void fail(Step step, int exitCode, std::uint32_t messageId, std::int32_t result,
                     const std::string& text) {
        Event e;
        e.kind = EventKind::Fail;
        e.step = step;
        e.exitCode = exitCode;
        e.messageId = messageId;
        e.result = result;
        e.text = text;
        Say(e);
    }

    const Listed* find(const std::vector<Listed>& tokens) const {
        for (const auto& t : tokens) {
            if (Field(t.info.serialText, sizeof t.info.serialText) == serial_) {
                return &t;
            }
        }
        return nullptr;
    }

    // Its token is not among those that answered: one that did not answer may be it.
    [[noreturn]] void noToken(const std::vector<Unreadable>& unreadable) const {
        const Unreadable* likely = nullptr;
        for (const auto& u : unreadable) {
            if (u.serial == serial_ || (u.serial.empty() && likely == nullptr)) {
                likely = &u;
            }
        }
        if (likely == nullptr) {
            Throw(kNoDevice, device::IDS_NO_DEVICE, 0, Text(CliText::NoTokenHasSerial, {serial_}));
        }
        Throw(kFailed, device::IDS_DEVICE_SEARCH_ERROR, likely->error.code, UnreadableText(*likely));
    }

    void checkPin(Context& ctx) {
        Say(EventKind::Step, Step::Pin);
        // The parent's line on standard input, read and wiped as a typed one is.
        auto typed = ReadPin(true);
        const auto op = cdMib_ != 0 ? ui::CdOperation::ResizeCd : ui::CdOperation::LoadIso;
        if (!typed) {
            Throw(kAdminRefused, device::IDS_PIN_UNKNOWN_ERROR, 0, Text(CliText::WorkerNoPin));
        }
        std::u16string& pin = *typed;
        const auto reader = smartcard::FindTokenReader(ctx.readers, utf8::utf8to16(serial_), sole_);
        smartcard::AdminCheckOutcome outcome = reader.outcome;
        if (outcome == smartcard::AdminCheckOutcome::Ok) {
            outcome = smartcard::CheckAdminPinOn(ctx.readers, reader.name, pin);
        }
        libapdu::SecureWipe(pin);
        if (outcome != smartcard::AdminCheckOutcome::Ok) {
            const auto id = ui::AdminOutcomeMessage(outcome, op);
            Throw(AdminExit(outcome), id.value_or(0), 0,
                  id ? Text(*id) : std::string(smartcard::AdminCheckOutcomeName(outcome)));
        }
        Say(EventKind::Done, Step::Pin);
    }

    void resize(const Listed& token) {
        StopIfAsked();
        const char cd = token.letters.cdLetter;
        device::CPhiToken t(cd, 0, cd);
        Say(EventKind::Lock, Step::Resize);
        const device::PhiTokenLockScope lock(t);
        Say(EventKind::Step, Step::Resize);
        t.ResizeCDPartition(ui::CdSizeMiBToSectors(cdMib_));
        Say(EventKind::Done, Step::Resize);
    }

    // The new size shows once the token has been unplugged and plugged in again: wait for either a
    // disappearance and return, or the token already showing the new size.
    const Listed* waitForReplug() {
        Say(EventKind::Step, Step::Replug);
        const auto wanted = ui::CdSizeMiBToSectors(cdMib_);
        const auto deadline = std::chrono::steady_clock::now() + kReplugWait;
        bool wentAway = false;
        std::optional<std::chrono::steady_clock::time_point> backSince;
        while (std::chrono::steady_clock::now() < deadline) {
            StopIfAsked();
            // Another token that does not answer is no concern of this one; this one not answering
            // yet is waited for as if it were away.
            std::vector<Unreadable> unreadable;
            tokens_ = ListTokens(nullptr, &unreadable);
            const Listed* t = find(tokens_);
            if (t == nullptr) {
                wentAway = true;
                backSince.reset();
            } else if (wentAway || t->info.cdSize == wanted) {
                const auto now = std::chrono::steady_clock::now();
                backSince = backSince.value_or(now);
                if (hasDrivesNeeded(*t) || now - *backSince >= kDrivesSettle) {
                    Say(EventKind::Done, Step::Replug);
                    return t;
                }
            }
            std::this_thread::sleep_for(kReplugPoll);
        }
        Throw(kFailed, device::IDS_SUCCESS_REPLUG, 0, Text(CliText::WorkerNotReplugged));
    }

    bool hasDrivesNeeded(const Listed& token) const {
        return (label_->count() == 0 || token.letters.vivevLetter != 0) &&
               (iso_.empty() || token.letters.cdLetter != 0);
    }

    void format(const Listed& token) {
        StopIfAsked();
        const auto encoded = EncodeLabel(labelText_);
        if (!encoded) {
            Throw(kUsage, device::IDS_LABEL_NOT_ENCODABLE, 0, Text(device::IDS_LABEL_NOT_ENCODABLE));
        }
        std::vector<char> buffer(ui::kLabelBufferBytes, 0);
        std::copy(encoded->begin(), encoded->end(), buffer.begin());
        const char v = token.letters.vivevLetter;
        if (v == 0) {  // after a replug that left it without
            Throw(kFailed, device::IDS_FORMAT_ERROR, 0, Text(CliText::WorkerNoFlash));
        }
        device::CPhiToken t(v, v, 0);
        Say(EventKind::Lock, Step::Format);
        const device::PhiTokenLockScope lock(t);
        Say(EventKind::Step, Step::Format);
        t.FormatVivevPartition(buffer.data(), static_cast<std::uint32_t>(encoded->size()));
        Say(EventKind::Done, Step::Format);
    }

    void writeImage(Context& ctx, const Listed& token, Step& current) {
        StopIfAsked();
        IsoStop why{};
        const auto size = IsoFileSize(iso_, why);
        if (!size) {
            Throw(why.exitCode, why.messageId, 0, Text(why.messageId) + " (" + why.detail + ")");
        }
        std::ifstream in(iso_, std::ios::binary);
        const char cd = token.letters.cdLetter;
        if (cd == 0) {  // after a replug that left it without
            Throw(kFailed, device::IDS_CD_WRITE_BLOCK_ERROR, 0, Text(CliText::WorkerNoCd));
        }
        device::CPhiToken t(cd, 0, cd);
        PhiDeviceInfo info{};
        t.GetInfo(info);
        if (!ui::IsoFitsCd(*size, info.cdSize)) {
            Throw(kUsage, 0, 0, Text(device::IDS_UI_FILE_TOO_LARGE));
        }
        Say(EventKind::Lock, Step::Write);
        // Held through the read-back too, as write-iso does.
        const device::PhiTokenLockScope lock(t);
        Say(EventKind::Step, Step::Write);
        auto stop = WriteIsoBlocks(t, in, *size, reporter(Step::Write, *size));
        if (!stop) {
            try {
                t.SetDevice_CD_MediaChanged();
            } catch (const device::CPhiException& e) {
                Throw(kFailed, device::IDS_MEDIA_CHANGED_ERROR, e.code,
                      Text(device::ResultMessageId(e.code)));
            }
        }
        failIf(stop);
        Say(EventKind::Done, Step::Write);
        if (verify_) {
            current = Step::Verify;
            StopIfAsked();
            Say(EventKind::Step, Step::Verify);
            failIf(VerifyCd(ctx.host, cd, iso_, *size, reporter(Step::Verify, *size)));
            Say(EventKind::Done, Step::Verify);
        }
    }

    static void failIf(const std::optional<IsoStop>& stop) {
        if (stop) {
            Throw(stop->exitCode, stop->messageId, 0,
                  stop->messageId != 0 ? Text(stop->messageId) : stop->detail);
        }
    }

    // Progress lines at most every kProgressEvery, and the last one always; false once Ctrl-C came.
    static ByteProgress reporter(Step step, std::uint64_t total) {
        auto last = std::make_shared<std::chrono::steady_clock::time_point>();
        return [step, total, last](std::uint64_t done) {
            const auto now = std::chrono::steady_clock::now();
            if (done == total || now - *last >= kProgressEvery) {
                *last = now;
                Event e;
                e.kind = EventKind::Progress;
                e.step = step;
                e.done = done;
                e.total = total;
                Say(e);
            }
            return stopRequested == 0;
        };
    }

    std::string serial_;
    CLI::Option* label_ = nullptr;
    std::string labelText_;
    std::string iso_;
    bool verify_ = false;
    std::int32_t cdMib_ = 0;
    bool sole_ = false;
    std::vector<Listed> tokens_;  // the list after a re-plug
};

}  // namespace
}  // namespace vivev::cli::provision

namespace vivev::cli {

std::unique_ptr<Command> MakeProvisionWorkerCommand() {
    return std::make_unique<provision::ProvisionWorkerCommand>();
}

}  // namespace vivev::cli
