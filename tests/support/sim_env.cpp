/*
 * Runs one simulated machine for end-to-end tests. Spawned forks a shell that execs a command with
 * its output sent to a file, and reaps it in wait() or in its destructor. SimEnvironment builds
 * each vivev-sim or vivev call as a shell string, with a time limit in front and arguments
 * single-quoted, and runs it through runCommand. The constructor sets VIVEV_SIM_SOCKET and starts
 * pcscd, startDaemon() must be called next, and the destructor stops the daemon, or kills it,
 * before pcscd goes.
 */
#include "tests/support/sim_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/daemon/wire.h"

namespace vivev::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// No test command may take longer; a hang then shows as a failed command.
constexpr const char* kCommandLimit = "timeout -k 5 60 ";

// Wraps the text in single quotes for /bin/sh and turns each inner quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and the shell sees one word with the text unchanged.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Polls every 50 ms. done() is checked before the clock, so a condition that came true during the
// last sleep still returns true; false only once the limit has passed with done() still false.
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

Spawned::Spawned(const std::string& command, const fs::path& output) : output_(output) {
    // In the child the output file is truncated and stdout and stderr are pointed at it; if open
    // fails the child keeps the parent's streams. O_CLOEXEC closes the extra descriptor at exec
    // while the two duplicates stay open.
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        // exec makes the command replace the shell, so pid_ is the program's own. If execl itself
        // fails, _exit(127) ends the child without running the parent's atexit handlers.
        const std::string full = "exec " + command;
        ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

Spawned::~Spawned() {
    // status_ is set only once wait() has reaped the child, so a child never waited for is killed
    // and reaped here and leaves no zombie.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
}

std::optional<int> Spawned::wait(std::chrono::milliseconds limit) {
    waitUntil(
        [this] {
            if (status_) {
                return true;
            }
            int raw = 0;
            // WNOHANG returns 0 while the child runs. Once it is reaped, status_ latches and
            // waitpid is never called on that pid again. A signal death, such as SIGKILL, becomes
            // -1.
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            return status_.has_value();
        },
        limit);
    // Still empty when the limit passed, because the result of waitUntil is not needed.
    return status_;
}

void Spawned::kill(int signal) {
    // No signal after reaping, since the pid may by then belong to another process.
    if (!status_) {
        ::kill(pid_, signal);
    }
}

std::string Spawned::output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SimEnvironment::SimEnvironment(std::string simExe, std::string vivevExe, unsigned flashMiB, unsigned tokens,
                               unsigned cdMiB)
    : simExe_(std::move(simExe)),
      vivevExe_(std::move(vivevExe)),
      flashMiB_(flashMiB),
      tokens_(tokens),
      cdMiB_(cdMiB) {
    stateDir_ = dir_.path() / "state";
    fs::create_directories(stateDir_);
    socket_ = (dir_.path() / "sim.sock").string();
    ::setenv("VIVEV_SIM_SOCKET", socket_.c_str(), 1);
    testsupport::PrivatePcscd::Options options;
    // Reader names only with more than one token, capped at kMaxCardNames: tokens 10 with a cap of
    // 8 names serials 1 to 8.
    if (tokens_ > 1) {
        for (unsigned i = 1; i <= tokens_ && i <= testsupport::PrivatePcscd::kMaxCardNames; ++i) {
            options.cardNames.push_back(serialOf(i));
        }
    }
    pcscd_ = std::make_unique<testsupport::PrivatePcscd>(options);
    pcscd_->start();
}

std::string SimEnvironment::serialOf(unsigned number) {
    char serial[16];
    // "TV" then the number padded to ten digits: 3 gives "TV0000000003", 12 characters. Any
    // unsigned has at most ten digits, so the buffer of 16 always holds it.
    std::snprintf(serial, sizeof serial, "TV%010u", number);
    return serial;
}

SimEnvironment::~SimEnvironment() {
    // Exceptions are swallowed because one leaving a destructor would terminate. The daemon is
    // killed only if it still answers after stop, and pcscd is reset after it.
    try {
        stopDaemon();
        if (daemonAnswers()) {
            killDaemon();
        }
    } catch (...) {
    }
    pcscd_.reset();
}

void SimEnvironment::startDaemon(const std::string& startArgs) {
    std::string ports;
    // Matches the readers the constructor named: tokens 10 with a cap of 8 gives 8 ports, and
    // tokens 0 or 1 gives 1.
    const auto cards = static_cast<unsigned>(
        tokens_ > 1 ? std::min<std::size_t>(tokens_, testsupport::PrivatePcscd::kMaxCardNames) : 1);
    for (unsigned i = 0; i < cards; ++i) {
        ports += " --vpcd-port " + std::to_string(pcscd_->cardPort(i));
    }
    if (cdMiB_ != 0) {
        ports += " --cd-mib " + std::to_string(cdMiB_);
    }
    const auto started =
        sim("start --daemon --flash-mib " + std::to_string(flashMiB_) + " --tokens " +
            std::to_string(tokens_) + " --state " + quoted(stateDir_.string()) + ports + " " + startArgs);
    if (started.status != 0) {
        throw std::runtime_error("vivev-sim did not start: " + started.text);
    }
    // The cards must sit in their readers before a PIN can be checked.
    const bool inReader = waitUntil(
        [this, cards] {
            const auto s = status();
            // status() is null until the daemon answers. Each of the first `cards` tokens must
            // report cardConnected, and a missing field counts as not connected.
            if (s.is_null() || s["tokens"].size() < cards) {
                return false;
            }
            for (unsigned i = 0; i < cards; ++i) {
                if (!s["tokens"][i].value("cardConnected", false)) {
                    return false;
                }
            }
            return true;
        },
        10s);
    // Only if the daemon saw its cards in time, pcscd must also see each card in its slot within 5
    // s. Otherwise the throw below reports the status text.
    for (unsigned i = 0; inReader && i < cards; ++i) {
        if (!pcscd_->waitForCard(pcscd_->cardSlot(i), true, 5s)) {
            throw std::runtime_error("card " + std::to_string(i + 1) +
                                     " never reached its reader: " + sim("status").text);
        }
    }
    if (!inReader) {
        throw std::runtime_error("the cards never reached their readers: " + sim("status").text);
    }
}

bool SimEnvironment::daemonAnswers() const {
    // An accepted connection counts as an answer; the descriptor is closed at once.
    const int fd = sim::wire::connectSocket(socket_);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

pid_t SimEnvironment::daemonPid() {
    const auto s = status();
    // -1 when status fails or has no pid. killDaemon signals only a positive pid, so kill(-1),
    // which reaches every permitted process, never happens.
    return s.is_null() ? -1 : s.value("pid", -1);
}

void SimEnvironment::killDaemon() {
    const pid_t pid = daemonPid();
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
    if (!waitUntil([this] { return !daemonAnswers(); }, 10s)) {
        throw std::runtime_error("the daemon still answers after SIGKILL");
    }
}

void SimEnvironment::stopDaemon() {
    if (!daemonAnswers()) {
        return;
    }
    // The stop command's result is ignored and the wait does not throw; the destructor checks
    // daemonAnswers afterwards.
    sim("stop");
    waitUntil([this] { return !daemonAnswers(); }, 10s);
}

CommandOutput SimEnvironment::sim(const std::string& args) const {
    // timeout sends TERM after 60 s and KILL 5 s later if the program is still running.
    return runCommand(kCommandLimit + quoted(simExe_) + " --socket " + quoted(socket_) + " " + args);
}

CommandOutput SimEnvironment::vivev(const std::string& args) const {
    return runCommand(kCommandLimit + quoted(vivevExe_) + " " + args);
}

nlohmann::json SimEnvironment::status() const {
    // The subshell and 2>/dev/null keep stderr out of the text, so only JSON is parsed. With
    // exceptions off, bad JSON gives a discarded value rather than throwing.
    const auto out = runCommand("(" + std::string(kCommandLimit) + quoted(simExe_) + " --socket " +
                                quoted(socket_) + " status --json 2>/dev/null)");
    if (out.status != 0) {
        return nullptr;
    }
    return nlohmann::json::parse(out.text, nullptr, false);
}

nlohmann::json SimEnvironment::listTokens() const {
    const auto out =
        runCommand("(" + std::string(kCommandLimit) + quoted(vivevExe_) + " list --json 2>/dev/null)");
    if (out.status != 0) {
        return nullptr;
    }
    return nlohmann::json::parse(out.text, nullptr, false);
}

fs::path SimEnvironment::dump(const std::string& unit, const std::string& name, unsigned token) const {
    // --force lets the dump replace an existing file of that name.
    const fs::path file = path(name);
    const auto out =
        sim("dump " + std::to_string(token) + " " + unit + " " + quoted(file.string()) + " --force");
    if (out.status != 0) {
        throw std::runtime_error("vivev-sim dump failed: " + out.text);
    }
    return file;
}

FsckResult fsckFirstPartition(const fs::path& image, const fs::path& scratch) {
    const auto part = readFirstPartition(image);
    // Zero sectors means the table had no partition; the other result fields keep their defaults.
    if (part.sectors == 0) {
        FsckResult r;
        r.text = "no partition in the table";
        return r;
    }
    // Sectors are widened to 64 bits before the multiply by 512: a start of 2048 gives offset
    // 1048576.
    return fsckPartition(image, std::uint64_t{part.startSector} * 512, std::uint64_t{part.sectors} * 512,
                         scratch);
}

}  // namespace vivev::test
