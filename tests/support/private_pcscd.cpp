/*
 * Runs a pcscd of its own for tests. The constructor prepares a private working folder and points
 * this process's client library at a socket inside it. start picks free TCP port pairs for vpcd,
 * writes a reader configuration, forks pcscd into a private mount namespace with the folder's run
 * directory mounted on /run, and polls until the socket answers and the expected readers are
 * listed. A failed start is stopped and retried on new ports, up to three attempts. stop and the
 * destructor end the child and remove the socket. waitForCard and writeEnvFile use the ports and
 * reader names recorded at the last start.
 */
#include "tests/support/private_pcscd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vivev::testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPcscd = "/usr/sbin/pcscd";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr int kStartAttempts = 3;  // a port taken between our probe and pcscd's bind: new ports
constexpr auto kPollInterval = 10ms;
// How long stop waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopGrace = 3s;

// Set by the constructor and cleared by the destructor, so a second PrivatePcscd made in the same
// process throws. The constructor's socket-path check also clears it when it fails.
std::atomic<bool> instanceAlive{false};

// Holds an ephemeral port (and the next one) bound until released, so the pair is known to be free.
struct PortProbe {
    // -1 marks a socket not bound; the destructor closes only the bound ones, so dropping a probe
    // frees its ports.
    int fds[2] = {-1, -1};
    // The port the kernel gave the first socket; the second socket holds port + 1.
    std::uint16_t port = 0;
    ~PortProbe() {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

// Binds a TCP socket on port (0 lets the kernel pick an ephemeral one) and reports the port
// actually bound through bound. Returns the open descriptor, or -1 if socket or bind fails.
int bindPort(std::uint16_t port, std::uint16_t* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // As vpcd does: connections of a stopped pcscd lingering in TIME_WAIT do not keep the port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);  // vpcd binds every address
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname reads back the real port, which is needed when port is 0.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

// True when a UNIX stream connect to path succeeds, that is, when pcscd is listening there. The
// constructor refuses paths too long for sun_path, so the copy is not cut short.
bool socketAnswers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The readers pcscd lists now; empty when it lists none. Throws on service errors other than "none".
std::vector<std::string> listReaders() {
    SCARDCONTEXT ctx = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
    if (rv != SCARD_S_SUCCESS) {
        throw PcscdError(std::string("SCardEstablishContext: ") + pcsc_stringify_error(rv));
    }
    std::vector<std::string> names;
    DWORD len = 0;
    // The first call passes no buffer and only learns the length of the reader multi-string.
    rv = SCardListReaders(ctx, nullptr, nullptr, &len);
    if (rv == SCARD_S_SUCCESS && len > 0) {
        std::string buf(len, '\0');
        rv = SCardListReaders(ctx, nullptr, buf.data(), &len);
        // The buffer holds NUL-terminated names one after another, ended by an empty name. For
        // "A\0B\0\0", i goes 0 then 2, and the loop stops at 4 with names A and B.
        for (std::size_t i = 0; rv == SCARD_S_SUCCESS && i < buf.size() && buf[i] != '\0';) {
            names.emplace_back(buf.c_str() + i);
            i += names.back().size() + 1;
        }
    }
    SCardReleaseContext(ctx);
    // SCARD_E_NO_READERS_AVAILABLE leaves names empty instead of throwing. The context is already
    // released before any throw.
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) {
        throw PcscdError(std::string("SCardListReaders: ") + pcsc_stringify_error(rv));
    }
    return names;
}

}  // namespace

PrivatePcscd::PrivatePcscd(Options options) : options_(std::move(options)) {
    // Each named card takes an entry with two slots, so eight names fill pcscd's sixteen readers.
    if (options_.cardNames.size() > kMaxCardNames) {
        throw PcscdError("at most " + std::to_string(kMaxCardNames) +
                         " named cards: pcscd serves 16 readers");
    }
    // exchange returns the old value, so only a constructor that finds the flag clear goes on.
    if (instanceAlive.exchange(true)) {
        throw PcscdError("one private pcscd per process: the client library keeps its first socket path");
    }
    // With no folder given and pid 1234, this is the temporary directory plus vivev-pcscd.1234.
    dir_ = options_.dir.empty() ? fs::temp_directory_path() / ("vivev-pcscd." + std::to_string(::getpid()))
                                : options_.dir;
    std::error_code ec;
    // The old run folder goes first so no socket or pid file of an earlier run is left; errors are
    // ignored. conf-empty stays empty for startWithoutReaders.
    fs::remove_all(dir_ / "run", ec);
    fs::create_directories(dir_ / "run" / "pcscd");
    fs::create_directories(dir_ / "conf");
    fs::create_directories(dir_ / "conf-empty");
    // pcscd makes its socket open to all; the folders around it keep other users out.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(dir_ / "run" / "pcscd", fs::perms::owner_all, fs::perm_options::replace);
    // sun_path must hold the path and its terminating NUL, so a path as long as the field is
    // refused. The flag is cleared so that another instance can be made.
    if (socketPath().size() >= sizeof(sockaddr_un{}.sun_path)) {
        instanceAlive = false;
        throw PcscdError("socket path too long: " + socketPath());
    }
    ::setenv("PCSCLITE_CSOCK_NAME", socketPath().c_str(), 1);
}

// A folder of its own making is removed whole; a folder given in the options keeps everything
// except run.
PrivatePcscd::~PrivatePcscd() {
    stop();
    std::error_code ec;
    if (options_.dir.empty()) {
        fs::remove_all(dir_, ec);
    } else {
        fs::remove_all(dir_ / "run", ec);
    }
    instanceAlive = false;
}

std::string PrivatePcscd::socketPath() const {
    return (dir_ / "run" / "pcscd" / "pcscd.comm").string();
}

std::string PrivatePcscd::log() const {
    std::ifstream in(dir_ / "pcscd.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t PrivatePcscd::cardCount() const {
    // Without names, the two plain vpcd slots count as two cards; with names, there is one card
    // per name.
    return options_.cardNames.empty() ? 2 : options_.cardNames.size();
}

std::size_t PrivatePcscd::cardSlot(std::size_t card) const {
    // With names, each card's entry owns two slots and the card sits in the first, so card 2 is
    // slot 4.
    return options_.cardNames.empty() ? card : 2 * card;
}

void PrivatePcscd::pickPorts() {
    ports_.clear();
    // With no names there is still one plain vpcd entry, so one pair of ports is needed.
    const std::size_t entries = std::max<std::size_t>(1, options_.cardNames.size());
    // vpcd serves two slots per entry, on its port and the next one: both must be free. The probes
    // stay bound until every pair is picked, so no pair is picked twice.
    std::vector<std::unique_ptr<PortProbe>> held;
    // A try is dropped, and its sockets closed, when the kernel's port is 65535 (there is no next
    // port) or the next port is taken. Up to 100 tries are made.
    for (int attempt = 0; attempt < 100 && held.size() < entries; ++attempt) {
        auto probe = std::make_unique<PortProbe>();
        probe->fds[0] = bindPort(0, &probe->port);
        if (probe->fds[0] < 0 || probe->port == 0xFFFF)
            continue;
        std::uint16_t next = 0;
        probe->fds[1] = bindPort(static_cast<std::uint16_t>(probe->port + 1), &next);
        if (probe->fds[1] < 0)
            continue;
        // Entry i gets ports_[2i] and ports_[2i+1]. For example, 40000 and 40001 for the first
        // entry.
        ports_.push_back(probe->port);
        ports_.push_back(next);
        held.push_back(std::move(probe));
    }
    // The held probes close on return, freeing the ports just before pcscd binds them. A port
    // taken in that gap is why start retries.
    if (held.size() < entries) {
        ports_.clear();
        throw PcscdError("no free pairs of TCP ports for vpcd");
    }
}

void PrivatePcscd::writeConfig() {
    std::ofstream out(dir_ / "conf" / "vpcd", std::ios::trunc);
    // The plain entry uses ports_[0] as its channel, and vpcd serves that port and the next.
    if (options_.cardNames.empty()) {
        out << "FRIENDLYNAME \"Virtual PCD\"\n"
            << "DEVICENAME   /dev/null:" << ports_[0] << "\n"
            << "LIBPATH      " << kVpcdDriver << "\n"
            << "CHANNELID    " << ports_[0] << "\n";
    }
    for (std::size_t i = 0; i < options_.cardNames.size(); ++i) {
        // A copy of the driver per entry: pcscd loads each path once, so each entry gets slots of
        // its own.
        const fs::path driver = dir_ / ("libifdvpcd-" + std::to_string(i) + ".so");
        std::error_code ec;
        fs::copy_file(kVpcdDriver, driver, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw PcscdError("cannot copy the vpcd driver to " + driver.string() + ": " + ec.message());
        // Entry i uses the first port of its pair, ports_[2i].
        const auto port = ports_[2 * i];
        out << "FRIENDLYNAME \"Vivev card " << options_.cardNames[i] << "\"\n"
            << "DEVICENAME   /dev/null:" << port << "\n"
            << "LIBPATH      " << driver.string() << "\n"
            << "CHANNELID    " << port << "\n\n";
    }
    // Checking the stream once at the end catches a failed open or any failed write.
    if (!out)
        throw PcscdError("cannot write the reader configuration in " + dir_.string());
}

bool PrivatePcscd::portsStillFree() const {
    // Before the first start ports_ is empty, so this returns false and start picks new ports. It
    // also returns false when the recorded ports no longer match the number of names.
    if (ports_.size() != 2 * std::max<std::size_t>(1, options_.cardNames.size()))
        return false;
    std::vector<std::unique_ptr<PortProbe>> held;
    for (std::size_t i = 0; i < ports_.size(); i += 2) {
        auto probe = std::make_unique<PortProbe>();
        std::uint16_t bound = 0;
        probe->fds[0] = bindPort(ports_[i], &bound);
        // Each recorded port must bind again now. The probes close on return, so nothing stays
        // held.
        probe->fds[1] = bindPort(ports_[i + 1], &bound);
        if (probe->fds[0] < 0 || probe->fds[1] < 0)
            return false;
        held.push_back(std::move(probe));
    }
    return true;
}

void PrivatePcscd::start() {
    for (int attempt = 1;; ++attempt) {
        // A restart keeps the ports while they are free, so linked cards find pcscd again.
        if (attempt > 1 || !portsStillFree())
            pickPorts();
        writeConfig();
        launch(true);
        try {
            waitReady(true);
            return;
        } catch (const PcscdError&) {
            // The failed child is ended before the next attempt; after the last attempt, the error
            // is rethrown.
            stop();
            if (attempt == kStartAttempts)
                throw;
        }
    }
}

void PrivatePcscd::startWithoutReaders() {
    // No ports or configuration are written; waitReady(false) expects zero readers.
    launch(false);
    try {
        waitReady(false);
    } catch (...) {
        stop();
        throw;
    }
}

void PrivatePcscd::launch(bool withReaders) {
    if (running())
        throw PcscdError("private pcscd already running");
    std::error_code ec;
    // Leftovers of an earlier daemon are removed; errors are ignored when there are none.
    fs::remove(socketPath(), ec);
    fs::remove(dir_ / "run" / "pcscd" / "pcscd.pid", ec);
    const std::string conf = (dir_ / (withReaders ? "conf" : "conf-empty")).string();
    const std::string run = (dir_ / "run").string();
    const std::string logPath = (dir_ / "pcscd.log").string();
    // Taken before the fork, so the child can tell whether this process died before the death
    // signal was set.
    const pid_t parent = ::getpid();
    // VIVEV_PCSCD_DEBUG=1 makes the log show every call and APDU, for diagnosis.
    const char* debug = std::getenv("VIVEV_PCSCD_DEBUG");
    const bool verbose = debug != nullptr && debug[0] == '1';

    // The environment of pcscd, made before the fork: this process's, plus the loopback-only preload.
    std::vector<std::string> environment;
    // The environment is built before the fork, because the child must make only async-signal-safe
    // calls. Any LD_PRELOAD already set is dropped and replaced by one naming the loopback-only
    // library.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            environment.emplace_back(*e);
    }
    environment.emplace_back(std::string("LD_PRELOAD=") + VIVEV_LOOPBACK_ONLY);
    std::vector<char*> envp;
    // envp points into the strings of environment, which must live until execve.
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0)
        throw PcscdError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test that started it
        // If the parent already exited before prctl, no death signal would come, so the child
        // quits at once.
        if (::getppid() != parent)
            ::_exit(126);
        // The log is opened in append mode, so output of earlier starts stays. stdout and stderr
        // go to it, so log() shows the daemon's messages.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        // Reports the step and errno text with write alone, then exits with status 127, which
        // waitReady sees as an early exit.
        auto fail = [](const char* what) {
            const char* msg = std::strerror(errno);
            ssize_t ignored = ::write(STDERR_FILENO, what, std::strlen(what));
            ignored = ::write(STDERR_FILENO, ": ", 2);
            ignored = ::write(STDERR_FILENO, msg, std::strlen(msg));
            ignored = ::write(STDERR_FILENO, "\n", 1);
            (void)ignored;
            ::_exit(127);
        };
        if (::unshare(CLONE_NEWNS) != 0)
            fail("private pcscd: unshare(CLONE_NEWNS) (needs root)");
        // Mounts are made private first, so the bind of /run below stays inside this namespace and
        // the machine's /run is untouched.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("private pcscd: mount private");
        // pcscd's fixed socket path /run/pcscd/pcscd.comm now lands in dir_/run/pcscd, where
        // socketPath points.
        if (::mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0)
            fail("private pcscd: bind /run");
        // Without verbose, the null in the fifth place ends the list, so --apdu is passed only
        // together with --debug.
        const char* argv[] = {
            "pcscd",  "--foreground", "--config", conf.c_str(), verbose ? "--debug" : nullptr,
            "--apdu", nullptr};
        ::execve(kPcscd, const_cast<char* const*>(argv), envp.data());
        // execve returns only when it fails.
        fail("private pcscd: exec /usr/sbin/pcscd");
    }
    // Only the parent reaches here; running() is true from now on.
    pid_ = pid;
}

void PrivatePcscd::waitReady(bool withReaders) {
    // Polls every 10 ms. An exited child fails at once, and an answering socket leads to a single
    // reader listing. The listing must show one reader per port: 2 for the plain entry, 6 for
    // three named cards, and 0 without readers.
    const auto deadline = std::chrono::steady_clock::now() + options_.readyTimeout;
    const std::size_t expected = withReaders ? ports_.size() : 0;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped by waitpid, so pid_ is cleared and stop does nothing
            // later.
            pid_ = -1;
            throw PcscdError("private pcscd exited during start-up; log:\n" + log());
        }
        if (socketAnswers(socketPath())) {
            readers_ = listReaders();
            if (readers_.size() != expected) {
                throw PcscdError("private pcscd lists " + std::to_string(readers_.size()) +
                                 " readers, expected " + std::to_string(expected) + "; log:\n" + log());
            }
            return;
        }
        // The deadline is checked after each poll, so at least one check is made even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline) {
            throw PcscdError("private pcscd not ready in time; log:\n" + log());
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void PrivatePcscd::stop() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the loop ends as if it had
        // exited.
        if (r == pid_ || (r < 0 && errno == ECHILD))
            break;
        // After the grace period, SIGKILL is sent and the wait blocks until the process is gone.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    pid_ = -1;
    // With the readers cleared, waitForCard throws for any slot until the next start.
    readers_.clear();
    std::error_code ec;
    fs::remove(socketPath(), ec);
}

bool PrivatePcscd::waitForCard(std::size_t slot, bool present, std::chrono::milliseconds timeout) const {
    // Slots are checked against the readers listed at the last start.
    if (slot >= readers_.size())
        throw PcscdError("no reader for slot " + std::to_string(slot));
    SCARDCONTEXT ctx = 0;
    // A failed context is reported as false, the same as a timeout.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = readers_[slot].c_str();
    // UNAWARE makes the first SCardGetStatusChange return at once with the reader's current state.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The remaining time is clamped at 0, so a passed deadline gives one call that does not
        // wait.
        LONG rv =
            SCardGetStatusChange(ctx, static_cast<DWORD>(std::max<long long>(left.count(), 0)), &state, 1);
        if (rv == SCARD_S_SUCCESS) {
            const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (isPresent == present) {
                reached = true;
                break;
            }
            // The next call waits for a change from the state just seen, with the CHANGED bit
            // cleared.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (rv != SCARD_E_TIMEOUT) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    SCardReleaseContext(ctx);
    return reached;
}

void PrivatePcscd::writeEnvFile(const fs::path& path) const {
    // The file is written to path.tmp and renamed, so anyone reading path never sees a
    // half-written file.
    std::ofstream out(path.string() + ".tmp", std::ios::trunc);
    out << "PCSCLITE_CSOCK_NAME='" << socketPath() << "'\n";
    out << "VIVEV_VPCD_PORTS='";
    // Lists each card's port. Without names it gives '40000 40001'; with two names, slots 0 and 2
    // give '40000 40002'.
    for (std::size_t i = 0; i < cardCount(); ++i)
        out << (i ? " " : "") << cardPort(i);
    out << "'\n";
    out << "VIVEV_PCSCD_PID=" << pid_ << "\n";
    out << "export PCSCLITE_CSOCK_NAME VIVEV_VPCD_PORTS VIVEV_PCSCD_PID\n";
    out.close();
    fs::rename(path.string() + ".tmp", path);
}

}  // namespace vivev::testsupport
