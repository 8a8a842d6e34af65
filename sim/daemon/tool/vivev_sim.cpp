// vivev-sim: the simulated token daemon and its control commands.

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "sim/daemon/daemon.h"
#include "sim/daemon/wire.h"
#include "vivev_version.h"

namespace {

using nlohmann::json;
namespace wire = vivev::sim::wire;

// Exit codes of the control commands.
enum Exit : int { kOk = 0, kFailed = 1, kBadArguments = 2, kNoDaemon = 3 };

// The longest a control command waits for its answer: a load or dump of a large unit takes seconds, a
// stopped daemon would take forever.
constexpr std::chrono::minutes kAnswerLimit{5};

// Connects, sends one frame whose payload is the Control op byte followed by the request JSON as
// length-prefixed text, then waits up to kAnswerLimit for one answer frame and parses its text
// into answer. Returns kNoDaemon when the connect fails, and kFailed on any wire or parse error or
// when the answer lacks "ok": true. Otherwise it returns kOk. The answer is filled in even when
// the daemon refuses.
int control(const std::string& socket, const json& request, json& answer) {
    const int fd = wire::connectSocket(socket);
    if (fd < 0) {
        // connectSocket leaves errno set on failure, and connectFailure turns it into a cause:
        // another user's socket, no daemon listening, or a plain system error.
        std::cerr << "vivev-sim: " << wire::connectFailure(socket, errno) << "\n";
        return kNoDaemon;
    }
    // Closes the descriptor on every way out of this function, the exception paths included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    try {
        const auto payload =
            wire::Writer().u8(static_cast<std::uint8_t>(wire::Op::Control)).text(request.dump()).take();
        if (!wire::sendFrame(fd, payload)) {
            throw wire::WireError("the daemon closed the connection");
        }
        // Throws when nothing arrives in time, and returns an empty optional when the daemon
        // closes before the first byte of its answer.
        auto reply = wire::recvFrame(fd, kAnswerLimit);
        if (!reply) {
            throw wire::WireError("the daemon closed the connection");
        }
        wire::Reader r(*reply);
        // Reader::text throws if the payload ends early and json::parse throws on malformed text;
        // both end in the catch below as kFailed.
        answer = json::parse(r.text());
    } catch (const std::exception& e) {
        std::cerr << "vivev-sim: " << e.what() << "\n";
        return kFailed;
    }
    // A missing or false "ok" counts as a refusal; the daemon's "error" text is printed when it
    // gives one.
    if (!answer.value("ok", false)) {
        std::cerr << "vivev-sim: " << answer.value("error", std::string("the daemon refused")) << "\n";
        return kFailed;
    }
    return kOk;
}

// Prints one line per token from a status answer, adding units only for attached tokens and the
// card's reader state only when the token has a port.
void printStatus(const json& s) {
    std::cout << "vivev-sim pid " << s["pid"] << " on " << s["socket"].get<std::string>() << "\n";
    for (const auto& t : s["tokens"]) {
        std::cout << t["number"] << ": " << t["serial"].get<std::string>() << ", "
                  << (t["attached"].get<bool>() ? "plugged in" : "unplugged");
        if (t["attached"].get<bool>()) {
            std::cout << ", " << t["interface"].get<std::string>();
            for (const auto& u : t["units"]) {
                std::cout << ", unit " << u["number"] << " " << u["kind"].get<std::string>() << " "
                          << (u["sectors"].get<std::uint64_t>() >> 11) << " MiB";
            }
        }
        // A port of 0 marks a token whose card has no link.
        if (t["vpcdPort"].get<int>() != 0) {
            std::cout << ", card on vpcd port " << t["vpcdPort"]
                      << (t["cardConnected"].get<bool>() ? " (in a reader)" : " (no reader yet)");
        } else {
            std::cout << ", card not in any reader";
        }
        std::cout << "\n";
    }
}

// In the foreground this process builds, binds and serves the daemon. With background it forks
// first: the parent only waits on a pipe for the child's one readiness or error text, then exits
// with kOk or kFailed. The child starts a new session, serves, and returns when the daemon stops.
int runDaemon(vivev::sim::DaemonOptions options, bool background) {
    // Stop signals arrive on a descriptor the serve loop polls; blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);

    // The parent keeps ready[0] to read; the child keeps ready[1] to write.
    int ready[2] = {-1, -1};
    if (background) {
        if (::pipe(ready) != 0) {
            std::perror("vivev-sim: pipe");
            return kFailed;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("vivev-sim: fork");
            return kFailed;
        }
        if (pid > 0) {
            ::close(ready[1]);
            std::string message;
            char buf[256];
            ssize_t n = 0;
            // Reads to end of stream. The end comes when the child closes its write end in tell,
            // or when the child exits without writing, which leaves message empty.
            while ((n = ::read(ready[0], buf, sizeof buf)) > 0) {
                message.append(buf, static_cast<std::size_t>(n));
            }
            // A text that begins with "ok" is the success line, printed without those two
            // characters; anything else is the child's error text.
            if (message.rfind("ok", 0) == 0) {
                std::cout << message.substr(2) << std::flush;
                return kOk;
            }
            std::cerr << (message.empty() ? "vivev-sim: the daemon ended while starting\n" : message);
            return kFailed;
        }
        ::close(ready[0]);
        ::setsid();
    }
    // Delivers the daemon's one startup line. In the background it is written down the pipe and
    // the write end is closed, which ends the parent's read loop. ready[1] is set to -1 so that a
    // later failure does not write again. In the foreground only the success line comes here, and
    // its "ok" marker is cut off before printing.
    auto tell = [&](const std::string& text) {
        if (background) {
            [[maybe_unused]] auto n = ::write(ready[1], text.data(), text.size());
            ::close(ready[1]);
            ready[1] = -1;
        } else {
            std::cout << text.substr(2) << std::flush;
        }
    };
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // The signals must be blocked for signalfd to receive them instead of their default action.
    // Blocking here, before SimDaemon starts any thread, lets every thread inherit the mask, so no
    // thread takes them the default way.
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    try {
        // The constructor, listen and startCards throw DaemonError. startCards runs after the fork
        // because it starts threads, which a fork would not carry into the child.
        vivev::sim::SimDaemon daemon(std::move(options));
        daemon.listen();
        daemon.startCards();
        if (background) {
            // Detach from the caller's terminal and pipes so a script's $(...) returns.
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
                ::close(devnull);
            }
        }
        // Sent only once listen has bound the socket, so a caller that sees this line can connect
        // at once. The leading "ok" lets both the parent and tell tell it apart from an error
        // text.
        tell("okvivev-sim: " + std::to_string(daemon.tokenCount()) + " token(s) on " + daemon.socketPath() +
             ", pid " + std::to_string(::getpid()) + "\n");
        // Blocks until a stop request arrives or one of the blocked signals is readable on stopFd.
        daemon.serve(stopFd);
    } catch (const std::exception& e) {
        const std::string text = std::string("vivev-sim: ") + e.what() + "\n";
        // Once the ready line has gone, ready[1] is -1 and the text goes to stderr, which in the
        // background is /dev/null by then.
        if (background && ready[1] >= 0) {
            tell(text);
        } else {
            std::cerr << text;
        }
        return kFailed;
    }
    return kOk;
}

}  // namespace

// Exactly one subcommand is parsed. start runs the daemon in this process. Every other subcommand
// becomes one JSON control request whose "cmd" is the subcommand's name, sent to the socket. Only
// status prints its answer.
int main(int argc, char** argv) {
    CLI::App app{"Simulated Tessora Vivev tokens, served on a Unix socket"};
    app.require_subcommand(1);
    // The default is computed before parsing, so a given --socket replaces it.
    std::string socket = wire::defaultSocketPath();
    app.add_option("--socket", socket,
                   "socket path (default: $VIVEV_SIM_SOCKET, $XDG_RUNTIME_DIR/vivev-sim.sock)");
    app.footer("Exit codes: 0 done, 1 failed or refused, 2 bad arguments, 3 no daemon answers.");
    app.set_version_flag("--version", std::string("vivev-sim ") + vivev::kVersion);

    vivev::sim::DaemonOptions options;
    std::string stateDir;
    bool background = false;
    auto* start = app.add_subcommand("start", "run the daemon");
    start->add_option("--state", stateDir, "state folder (must exist)")->required();
    start->add_option("--tokens", options.tokens, "tokens to have at least")->check(CLI::Range(1, 16));
    start->add_option("--vpcd-port", options.vpcdPorts, "vpcd port per token's card, in token order");
    start->add_option("--flash-mib", options.flashMiB, "flash size of new tokens in MiB")
        ->check(CLI::Range(64, 65536));
    start->add_option("--cd-mib", options.cdMiB, "CD-ROM size of new tokens in MiB")
        ->check(CLI::Range(1, 65536));
    // Read as unsigned so that Range(0, 255) checks it before it is narrowed into the uint8_t
    // option at 347.
    unsigned deviceType = options.deviceType;
    start
        ->add_option("--device-type", deviceType,
                     "device type of new tokens: 21 CD-ROM and flash partitions (default), 3 flash alone")
        ->check(CLI::Range(0, 255));
    start->add_flag("--daemon", background, "run in the background once ready");

    app.add_subcommand("stop", "stop the daemon");
    bool statusJson = false;
    app.add_subcommand("status", "list the tokens (numbered from 1)")
        ->add_flag("--json", statusJson, "JSON output");

    // One variable serves every subcommand that takes a token, since only one of them is ever
    // parsed.
    unsigned token = 0;
    auto addToken = [&](CLI::App* sub) { sub->add_option("TOKEN", token, "token number")->required(); };
    auto* plug = app.add_subcommand("plug", "attach an unplugged token");
    auto* unplug = app.add_subcommand("unplug", "detach a token");
    auto* replug = app.add_subcommand("replug", "detach and attach: applies a changed CD-ROM size");
    for (auto* s : {plug, unplug, replug}) {
        addToken(s);
    }

    auto* fault = app.add_subcommand("fault", "make the token fail commands");
    addToken(fault);
    // The defaults make a fault that returns check-condition once, on the first command, whatever
    // its bytes.
    std::string prefix, action = "check-condition";
    unsigned skip = 0, times = 1, delayMs = 0;
    bool clear = false;
    fault->add_option("--prefix", prefix, "command bytes the fault matches (hex), empty: any");
    fault->add_option("--action", action)
        ->check(CLI::IsMember({"check-condition", "busy", "vanish", "vanish-mid-transfer", "delay"}));
    fault->add_option("--skip", skip, "matching commands let through first");
    fault->add_option("--times", times, "how often it fires (0: for ever)");
    fault->add_option("--delay-ms", delayMs, "delay of the delay action");
    fault->add_flag("--clear", clear, "remove every fault");

    bool protectOn = false;
    auto* protect = app.add_subcommand("protect", "write-protect the disk units or lift it");
    addToken(protect);
    std::string onOff;
    protect->add_option("STATE", onOff)->required()->check(CLI::IsMember({"on", "off"}));

    auto* setPin = app.add_subcommand("set-pin", "set a card PIN and reset its tries");
    addToken(setPin);
    std::string pinName, pinValue;
    // Range(1, 15) rejects 0 on the command line, so 0 can only mean the option was not given;
    // then the request carries no "tries" key.
    int tries = 0;
    setPin->add_option("PIN", pinName)->required()->check(CLI::IsMember({"admin", "first", "third"}));
    setPin->add_option("VALUE", pinValue)->required();
    setPin->add_option("--tries", tries, "tries allowed (1..15)")->check(CLI::Range(1, 15));

    auto* dump = app.add_subcommand("dump", "copy a unit into a file");
    addToken(dump);
    std::string unit, file;
    bool force = false;
    dump->add_option("UNIT", unit, "disk, cd or a unit number")->required();
    dump->add_option("FILE", file)->required();
    dump->add_flag("--force", force, "replace an existing file");

    auto* load =
        app.add_subcommand("load", "copy a file into the CD-ROM unit (or an image onto the disk unit)");
    addToken(load);
    std::string loadUnit;
    load->add_option("UNIT", loadUnit)->required()->check(CLI::IsMember({"cd", "disk"}));
    load->add_option("FILE", file)->required()->check(CLI::ExistingFile);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and the like end well; anything else is a bad argument, with its own exit code.
        return app.exit(e) == 0 ? kOk : kBadArguments;
    }

    // start never contacts a socket; the options gathered above are completed with the parsed
    // strings and the narrowed device type.
    if (start->parsed()) {
        options.stateDir = stateDir;
        options.socketPath = socket;
        options.deviceType = static_cast<std::uint8_t>(deviceType);
        return runDaemon(options, background);
    }
    json request;
    // require_subcommand(1) guarantees that exactly one subcommand is present, so front() exists.
    const std::string cmd = app.get_subcommands().front()->get_name();
    request["cmd"] = cmd;
    // stop and status address the daemon as a whole; every other command names one token by
    // number.
    if (cmd != "stop" && cmd != "status") {
        request["token"] = token;
    }
    if (fault->parsed()) {
        request.update({{"clear", clear},
                        {"prefix", prefix},
                        {"action", action},
                        {"skip", skip},
                        {"times", times},
                        {"delayMs", delayMs}});
    } else if (protect->parsed()) {
        protectOn = onOff == "on";
        request["on"] = protectOn;
    } else if (setPin->parsed()) {
        request["pin"] = pinName;
        request["value"] = pinValue;
        if (tries != 0) {
            request["tries"] = tries;
        }
    } else if (dump->parsed() || load->parsed()) {
        // The daemon opens the file, so it gets a path that does not depend on our folder.
        request["unit"] = dump->parsed() ? unit : loadUnit;
        request["file"] = std::filesystem::absolute(file).string();
        request["force"] = force;
    }
    json answer;
    // control's exit code is passed on unchanged: 3 when no daemon answers, 1 on a failure or
    // refusal.
    const int rc = control(socket, request, answer);
    if (rc != kOk) {
        return rc;
    }
    // Only status prints anything on success.
    if (cmd == "status") {
        if (statusJson) {
            std::cout << answer.dump(2) << "\n";
        } else {
            printStatus(answer);
        }
    }
    return kOk;
}
