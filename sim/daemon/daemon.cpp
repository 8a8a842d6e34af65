/*
 * Keeps a set of simulated tokens under the state folder and serves them to local clients over a
 * Unix socket. Each token is a VirtualToken with its flash image plus a VirtualCard. The
 * constructor locks the folder and loads or creates each slot; listen() binds the socket,
 * startCards() attaches cards that have a vpcd port, and serve() accepts clients until a stop.
 * Each client gets a thread running serveClient(), which answers framed requests through handle();
 * Control requests carry JSON that control() carries out. A per-slot mutex serialises all requests
 * that reach one token.
 */
#include "sim/daemon/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/card/virtual_card.h"
#include "sim/card/vpcd_link.h"
#include "sim/card/whole_number.h"
#include "sim/firmware/layout.h"
#include "sim/firmware/protocol.h"

namespace vivev::sim {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A token.json with any other version is refused.
constexpr int kStateVersion = 1;
// With 512-byte sectors, 1 MiB is 1048576 / 512 = 2048 sectors.
constexpr std::uint32_t kSectorsPerMiB = 2048;
// Connections beyond this are closed as soon as they are accepted.
constexpr std::size_t kMaxClients = 64;
// Size of each read in dump and each write in load: 128 blocks of 512 bytes, or 32 blocks of 2048.
constexpr std::uint32_t kCopyChunkBytes = 64 * 1024;

// A whole number from a request or a state file; anything but an integer that fits is refused.
template <typename T>
T WholeNumber(const json& object, const char* key) {
    // object.at throws for a missing key, so a required field that is absent fails too.
    if (const auto n = wholeNumber<T>(object.at(key))) {
        return *n;
    }
    // For std::uint8_t the message reads "from 0 to 255", since to_string promotes the byte to
    // int.
    throw DaemonError(std::string("\"") + key + "\" is not a whole number from " +
                      std::to_string(std::numeric_limits<T>::min()) + " to " +
                      std::to_string(std::numeric_limits<T>::max()));
}

// Only a missing key falls back to absent; a present value that is not a whole number still
// throws. Example: {"times": 2.5} is refused, {} gives the default.
template <typename T>
T WholeNumber(const json& object, const char* key, T absent) {
    return object.contains(key) ? WholeNumber<T>(object, key) : absent;
}

// Takes `error` as a value: read errno right after the failed call, before building any string
// can change it.
std::string errnoText(int error = errno) {
    return std::strerror(error);
}

const char* interfaceName(UsbInterface i) {
    return i == UsbInterface::Hid ? "HID" : "CCID";
}

// Accepts "disk" or "cd", giving the first unit of that kind, or a decimal unit number that must
// use the whole text. used == unit.size() refuses "1x", and text stoi cannot read leaves n at -1,
// which no unit number matches.
std::uint8_t unitOf(VirtualToken& token, const std::string& unit) {
    const auto units = token.units();
    if (unit == "disk" || unit == "cd") {
        const UnitKind want = unit == "disk" ? UnitKind::Disk : UnitKind::CdRom;
        for (const auto& u : units) {
            if (u.kind == want) {
                return u.number;
            }
        }
        throw DaemonError("the token has no " + unit + " unit");
    }
    std::size_t used = 0;
    int n = -1;
    try {
        n = std::stoi(unit, &used);
    } catch (const std::exception&) {
    }
    for (const auto& u : units) {
        if (used == unit.size() && u.number == n) {
            return u.number;
        }
    }
    throw DaemonError("the token has no unit '" + unit + "'");
}

// Looked up again by number so the caller gets the unit's kind, size and block size.
LogicalUnit unitInfo(VirtualToken& token, std::uint8_t number) {
    for (const auto& u : token.units()) {
        if (u.number == number) {
            return u;
        }
    }
    throw DaemonError("unit vanished");
}

// Spaces and colons are skipped, so "28 00" and "28:00" both give the bytes 28 00. Any other
// non-hex character, or an odd digit count, is refused; empty text gives no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c != ' ' && c != ':') {
            throw DaemonError("bad hex text '" + hex + "'");
        }
    }
    if (digits.size() % 2 != 0) {
        throw DaemonError("odd number of hex digits in '" + hex + "'");
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The text goes into path.new, which is then linked to path, so path either does not exist or
// holds the whole text. An existing path makes link fail, so nothing is overwritten. O_NOFOLLOW
// refuses a symbolic link at the .new name.
void writeNewFile(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".new";
    {
        // Created private to its owner, then filled.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw DaemonError("cannot create " + tmp.string() + ": " + errnoText());
        }
        ::close(fd);
        // The descriptor above only created the file with mode 0600; the stream reopens it by name
        // to write.
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw DaemonError("cannot write " + tmp.string());
        }
    }
    // link() fails rather than replace a file someone else created meanwhile.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = errnoText();
        fs::remove(tmp);
        throw DaemonError("cannot create " + path.string() + ": " + why);
    }
    // After link both names refer to one file, so removing the .new name leaves path intact.
    fs::remove(tmp);
}

}  // namespace

// All of one token: its number from 1, its state folder, token, card and, once startCards runs,
// its vpcd link.
struct SimDaemon::Slot {
    unsigned number = 0;
    fs::path dir;
    std::unique_ptr<VirtualToken> token;
    std::unique_ptr<VirtualCard> card;
    std::unique_ptr<VpcdLink> link;
    // 0 means no vpcd port, and startCards gives the slot no link.
    std::uint16_t port = 0;
    // Held for each request to the token, so one that takes several steps (a guarded command, a
    // dump) sees no other client's change midway.
    std::mutex busy;
};

SimDaemon::SimDaemon(DaemonOptions options) : options_(std::move(options)) {
    socketPath_ = options_.socketPath.empty() ? wire::defaultSocketPath() : options_.socketPath;
    std::error_code ec;
    // The state folder is only used, never created here.
    if (!fs::is_directory(options_.stateDir, ec)) {
        throw DaemonError("state folder " + options_.stateDir.string() + " does not exist (create it first)");
    }
    const fs::path lock = options_.stateDir / "daemon.lock";
    // The lock is an flock on daemon.lock, held through lockFd_ for the daemon's life; closing the
    // descriptor, or the process ending, releases it.
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        const int error = errno;
        throw DaemonError("cannot open " + lock.string() + ": " + errnoText(error));
    }
    // LOCK_NB makes a second daemon on the same folder fail at once instead of waiting.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        throw DaemonError("state folder " + options_.stateDir.string() + " is in use by another vivev-sim");
    }
    // Tokens found in the folder are all loaded, even beyond the number asked for. A refusal lets go
    // of the folder's lock again (no destructor runs for a constructor that throws).
    try {
        unsigned number = 1;
        // Example: tokens 2 with folders 1, 2 and 3 on disk loads three slots. A gap ends the
        // scan, so folder 5 without folder 4 is not loaded past the asked count.
        while (number <= wire::kMaxTokens &&
               (number <= options_.tokens ||
                fs::exists(options_.stateDir / "tokens" / std::to_string(number)))) {
            loadOrCreate(number);
            ++number;
        }
    } catch (...) {
        ::close(lockFd_);
        lockFd_ = -1;
        throw;
    }
}

SimDaemon::~SimDaemon() {
    for (auto& s : slots_) {
        if (s->link) {
            s->link->stop();
        }
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

// Slots must be made in order from 1, since slots_ is indexed by number - 1.
void SimDaemon::loadOrCreate(unsigned number) {
    auto s = std::make_unique<Slot>();
    s->number = number;
    s->dir = options_.stateDir / "tokens" / std::to_string(number);
    const fs::path descFile = s->dir / "token.json";
    TokenModel model;
    json desc;
    const bool existing = fs::exists(descFile);
    // An existing description is only read; any problem throws and leaves the folder untouched, so
    // the daemon refuses to start rather than rebuild the token.
    if (existing) {
        try {
            std::ifstream in(descFile);
            desc = json::parse(in);
            if (WholeNumber<int>(desc, "version") != kStateVersion) {
                throw DaemonError("unknown version");
            }
            model.serial = desc.at("serial").get<std::string>();
            model.flashSectors = WholeNumber<std::uint64_t>(desc, "flashSectors");
            model.cdSectors = WholeNumber<std::uint32_t>(desc, "cdSectors");
            // Folders made before tokens had a type hold the usual kind.
            model.deviceType = WholeNumber<std::uint8_t>(desc, "deviceType", std::uint8_t{21});
        } catch (const std::exception& e) {
            throw DaemonError("state file " + descFile.string() + " is corrupt (" + e.what() +
                              "); left as it is");
        }
        // The serial must have 1 to 24 characters, the flash must not be empty, the CD-ROM part
        // must be smaller than the flash, and a layout must exist for the family and device type.
        if (model.serial.empty() || model.serial.size() > 24 || model.flashSectors == 0 ||
            model.cdSectors >= model.flashSectors || !lookupLayout(model.family, model.deviceType)) {
            throw DaemonError("state file " + descFile.string() + " holds impossible values; left as it is");
        }
    } else {
        char serial[16];
        // Example: token 7 gets TV0000000007; ten padded digits plus "TV" and the terminator fit
        // the 16-byte buffer.
        std::snprintf(serial, sizeof serial, "TV%010u", number);
        model.serial = serial;
        // Example: flashMiB 64 gives 64 * 2048 = 131072 sectors; the 64-bit multiply keeps large
        // sizes from overflowing.
        model.flashSectors = std::uint64_t{options_.flashMiB} * kSectorsPerMiB;
        model.deviceType = options_.deviceType;
        const auto layout = lookupLayout(model.family, model.deviceType);
        if (!layout) {
            throw DaemonError("device type " + std::to_string(model.deviceType) + " has no partition layout");
        }
        // A type without a CD-ROM unit keeps no CD-ROM size.
        model.cdSectors = layout->cdRom >= 0 ? options_.cdMiB * kSectorsPerMiB : 0;
        // Example: flash and CD both 64 MiB give 131072 >= 131072 and are refused.
        if (options_.flashMiB == 0 || model.cdSectors >= model.flashSectors) {
            throw DaemonError("the CD-ROM partition must be smaller than the flash");
        }
        // The token's state is its owner's alone.
        fs::create_directories(s->dir);
        // Both the tokens folder and this token's folder are set to owner-only, replacing whatever
        // mode they were created with.
        fs::permissions(s->dir.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(s->dir, fs::perms::owner_all, fs::perm_options::replace);
        desc = {{"version", kStateVersion},
                {"serial", model.serial},
                {"flashSectors", model.flashSectors},
                {"cdSectors", model.cdSectors},
                {"deviceType", model.deviceType}};
        // writeNewFile refuses to replace a token.json that appeared meanwhile.
        writeNewFile(descFile, desc.dump(2) + "\n");
    }
    model.backingFile = (s->dir / "flash.img").string();
    // A token described but without its flash lost its data: not to be started as an erased one.
    if (existing && !fs::is_regular_file(model.backingFile)) {
        throw DaemonError("token " + std::to_string(number) + ": its flash image " + model.backingFile +
                          " is missing; left as it is");
    }
    try {
        s->token = std::make_unique<VirtualToken>(model);
    } catch (const std::exception& e) {
        throw DaemonError("token " + std::to_string(number) + ": cannot open its flash image: " + e.what());
    }
    VirtualCardConfig card;
    // Only the state file is set, so a new card.json starts from VirtualCardConfig's default PINs,
    // while an existing one keeps its stored PINs.
    card.stateFile = s->dir / "card.json";
    try {
        s->card = std::make_unique<VirtualCard>(card);
    } catch (const CardStateError& e) {
        throw DaemonError("token " + std::to_string(number) + ": card state " + card.stateFile->string() +
                          " is unusable (" + e.what() + "); left as it is");
    }
    // vpcdPorts lists ports by token number from 1; tokens past its end keep port 0.
    if (number <= options_.vpcdPorts.size()) {
        s->port = options_.vpcdPorts[number - 1];
    }
    // Added only once every step succeeded, so a throw leaves slots_ unchanged.
    slots_.push_back(std::move(s));
}

std::size_t SimDaemon::tokenCount() const {
    return slots_.size();
}

void SimDaemon::listen() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, hence >=.
    if (socketPath_.size() >= sizeof(addr.sun_path)) {
        throw DaemonError("socket path " + socketPath_ + " is too long");
    }
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    struct stat st {};
    // lstat, so a symbolic link at the path is refused as not a socket rather than followed.
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw DaemonError(socketPath_ + " exists and is not a socket; not touching it");
        }
        if (st.st_uid != ::getuid()) {
            throw DaemonError(socketPath_ + " belongs to another user; not touching it");
        }
        // A socket that still accepts connections has a live server; only one that refuses is
        // taken as stale and removed. EPERM is reported through connectFailure instead of being
        // treated as stale.
        const int probe = wire::connectSocket(socketPath_);
        if (probe < 0 && errno == EPERM) {
            throw DaemonError(wire::connectFailure(socketPath_, EPERM));
        }
        if (probe >= 0) {
            ::close(probe);
            throw DaemonError("socket " + socketPath_ + " is busy: another vivev-sim serves it");
        }
        ::unlink(socketPath_.c_str());  // left behind by a daemon that died
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is born private: a chmod after bind would leave a moment in which anyone connects.
    const mode_t umask = ::umask(077);
    const bool bound =
        listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // errno is saved before umask runs and restored after, so errnoText reports the bind error.
    const int bindError = errno;
    ::umask(umask);
    errno = bindError;
    // Backlog 16. A failed socket, bind or listen ends here with listenFd_ back at -1.
    if (!bound || ::listen(listenFd_, 16) != 0) {
        const std::string why = errnoText();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        throw DaemonError("cannot listen on " + socketPath_ + ": " + why);
    }
}

// A slot that already has a link or has port 0 is skipped, so calling again is harmless. Each link
// connects on its own thread, so this does not wait for pcscd.
void SimDaemon::startCards() {
    for (auto& s : slots_) {
        if (s->port != 0 && !s->link) {
            s->link = std::make_unique<VpcdLink>(*s->card, s->port);
            s->link->start();
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll (0 once it has passed).
int msUntil(Clock::time_point deadline) {
    // Rounded up, so a deadline 0.3 ms away gives 1, not 0. Clamped to 0..60000: a past deadline
    // makes poll return at once, a far one at least once a minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Sends a whole answer, as fast as the client takes it; false when the client is gone or too slow.
bool sendAll(int fd, const wire::Bytes& answer, Clock::time_point deadline) {
    // Sends never block (MSG_DONTWAIT); between them poll waits for POLLOUT, so a client that
    // stops reading holds this thread only until deadline.
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t k = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        // A poll timeout returns 0 and loops; the deadline check above then ends the send.
        if (::poll(&p, 1, msUntil(deadline)) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A client's thread, with its connection; the accepting loop joins it and closes the socket once it
// has ended, so a descriptor number is never closed twice or shut down after reuse.
struct ClientThread {
    int fd = -1;
    std::thread thread;
    // Shared so the thread keeps its own copy while clients, a vector, moves its elements.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

void SimDaemon::wakeServer() {
    // wakeFd_ is -1 outside serve(), and then nothing is written. Otherwise the byte makes
    // serve()'s poll return to reap ended clients or see stopRequested_.
    const int fd = wakeFd_.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);  // a full pipe is awake already
    }
}

void SimDaemon::serveClient(int fd) {
    wire::FrameReader request;
    // Set when a request's first bytes arrive: an idle client may wait forever, but a started
    // request must complete within requestTimeout.
    Clock::time_point deadline{};  // while a request is under way
    try {
        // Checked between requests, so a request under way finishes first.
        while (!stopRequested_) {
            // Each client waits in its own thread; looking for the next request in a busy loop
            // instead took the processor from the clients on a loaded machine.
            pollfd p{fd, POLLIN, 0};
            // No timeout while no request has started; otherwise only until the deadline, and a
            // timeout drops the client.
            const int ready = ::poll(&p, 1, request.started() ? msUntil(deadline) : -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                break;  // too slow with its request
            }
            auto space = request.space();
            // MSG_DONTWAIT, so a wakeup with nothing to read gives EAGAIN and loops instead of
            // blocking.
            const ssize_t k = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
            if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (k <= 0) {
                break;  // gone, between requests or inside one
            }
            if (!request.started()) {
                deadline = Clock::now() + options_.requestTimeout;
            }
            // Only when advance returns true is the request taken and answered; until then reading
            // goes on.
            if (!request.advance(static_cast<std::size_t>(k))) {
                continue;
            }
            // Requests are answered one at a time on this thread, so a client gets its answers in
            // order.
            const auto answer = wire::frame(handle(request.take()));
            if (!sendAll(fd, answer, Clock::now() + options_.requestTimeout)) {
                break;
            }
        }
    } catch (const std::exception&) {
        // An oversized frame, or an answer we could not build: the client is dropped.
    }
    // The client sees the end now, not when the accepting loop gets round to closing the socket.
    ::shutdown(fd, SHUT_RDWR);
}

// stopFd is an extra descriptor whose input or hangup ends serving; a negative one is ignored by
// poll and by the check below.
void SimDaemon::serve(int stopFd) {
    int wake[2];
    // Non-blocking at both ends: client threads never block writing to it, and the drain loop
    // stops once it is empty.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw DaemonError("cannot make a pipe: " + errnoText());
    }
    wakeFd_ = wake[1];
    std::vector<ClientThread> clients;
    auto reap = [&clients](bool all) {
        // Erases while iterating by taking the iterator erase returns.
        for (auto it = clients.begin(); it != clients.end();) {
            if (all || it->ended->load()) {
                it->thread.join();
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!stopRequested_) {
        // No poll timeout; the wake pipe brings the loop back when a client ends or a stop command
        // arrives.
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any poll error other than EINTR ends serving like a stop.
            break;
        }
        if (stopFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            break;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Runs on every wakeup, so an ended client's thread and socket are released without
        // waiting for a new connection.
        reap(false);
        if ((fds[0].revents & POLLIN) != 0 && !stopRequested_) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Only our own user's programs, and never so many that descriptors run out.
                if (wire::peerUid(c) != static_cast<long>(::getuid()) || clients.size() >= kMaxClients) {
                    ::close(c);
                } else {
                    // emplace_back may move earlier entries, so the lambda captures c and its own
                    // copy of ended, never a reference to t.
                    ClientThread& t = clients.emplace_back();
                    t.fd = c;
                    t.thread = std::thread([this, c, ended = t.ended] {
                        serveClient(c);
                        ended->store(true);
                        wakeServer();
                    });
                }
            }
        }
    }
    // Set here too, so a stop through stopFd or a poll error also makes client threads leave their
    // loops.
    stopRequested_ = true;
    // Every client is woken from its wait; a request being carried out is finished first.
    for (const auto& c : clients) {
        ::shutdown(c.fd, SHUT_RDWR);
    }
    // Joining every thread waits for each request in progress to finish.
    reap(true);
    // Cleared before the pipe closes, so a later wakeServer writes nothing.
    wakeFd_ = -1;
    ::close(wake[0]);
    ::close(wake[1]);
    for (auto& s : slots_) {
        if (s->link) {
            // Stopping a link closes its connection, which pcscd sees as the card being removed.
            s->link->stop();
        }
    }
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
}

// The first byte is the operation. Count and Control need no token; every other operation is
// followed by a 32-bit token number from 1 and runs under that slot's busy mutex.
wire::Bytes SimDaemon::handle(std::span<const std::uint8_t> request) {
    wire::Writer w;
    try {
        wire::Reader r(request);
        const auto op = static_cast<wire::Op>(r.u8());
        if (op == wire::Op::Count) {
            return w.u32(static_cast<std::uint32_t>(slots_.size())).take();
        }
        if (op == wire::Op::Control) {
            json answer;
            try {
                // Bad JSON or a failed command gets an answer with ok false and the error text
                // rather than a refusal, so the client learns why.
                answer = control(json::parse(r.text()));
            } catch (const std::exception& e) {
                answer = {{"ok", false}, {"error", e.what()}};
            }
            // Texts that came in from the request or from file names need not be UTF-8; the answer
            // carries them with replacement characters instead of failing to be written.
            return w.text(answer.dump(-1, ' ', false, json::error_handler_t::replace)).take();
        }
        const std::uint32_t number = r.u32();
        // Example: with 2 slots, numbers 0 and 3 are refused.
        if (number == 0 || number > slots_.size()) {
            return w.u8(wire::kRefused).take();
        }
        Slot& s = *slots_[number - 1];
        // Held across the whole switch, so a guarded SCSI check and the command it guards see the
        // same token state.
        const std::lock_guard lock(s.busy);
        VirtualToken& token = *s.token;
        switch (op) {
            case wire::Op::Describe: {
                wire::put(w.u8(0), vivev::sim::describe(token));
                return w.take();
            }
            case wire::Op::Generation:
                // Status 0, the attached flag, then the generation counter.
                return w.u8(0).u8(token.attached() ? 1 : 0).u32(token.generation()).take();
            case wire::Op::StringDescriptor: {
                const auto index = r.u8();
                const auto language = r.u16();
                auto res = token.stringDescriptor(index, language);
                return w.u8(static_cast<std::uint8_t>(res.status)).bytes(res.bytes).take();
            }
            case wire::Op::Scsi:
            case wire::Op::ScsiIfCurrent: {
                // ScsiIfCurrent carries the generation the client last saw. The command runs only
                // while the token is attached and still at that generation; otherwise the answer
                // reports NoDevice without touching the token.
                const bool guarded = op == wire::Op::ScsiIfCurrent;
                const std::uint32_t expected = guarded ? r.u32() : 0;
                const auto unit = r.u8();
                const auto cdb = r.bytes();
                const auto out = r.bytes();
                const auto inLength = r.u32();
                // A data-in length above half of wire::kMaxFrame is refused before the token is
                // asked.
                if (inLength > wire::kMaxFrame / 2) {
                    return w.u8(wire::kRefused).take();
                }
                if (guarded && (!token.attached() || token.generation() != expected)) {
                    vivev::sim::ScsiResult gone;
                    gone.io = IoStatus::NoDevice;
                    wire::put(w.u8(0), gone);
                    return w.take();
                }
                auto res = token.scsi(unit, cdb, out, inLength);
                wire::put(w.u8(0), res);
                return w.take();
            }
            case wire::Op::HidWrite: {
                const auto report = r.bytes();
                return w.u8(static_cast<std::uint8_t>(token.hidWrite(report))).take();
            }
            case wire::Op::HidRead: {
                auto res = token.hidRead();
                return w.u8(static_cast<std::uint8_t>(res.status)).bytes(res.bytes).take();
            }
            default:
                return wire::Writer().u8(wire::kRefused).take();
        }
    } catch (const std::exception&) {
        // Malformed, or a request the token could not serve: whatever it was, refused and forgotten.
        return wire::Writer().u8(wire::kRefused).take();
    }
}

// long long, so a zero or negative number gets a clear message. Example: token 0 with 2 slots
// gives "no token 0 (the daemon has 2)".
SimDaemon::Slot& SimDaemon::slot(const json& request) {
    const auto number = WholeNumber<long long>(request, "token");
    if (number < 1 || static_cast<std::size_t>(number) > slots_.size()) {
        throw DaemonError("no token " + std::to_string(number) + " (the daemon has " +
                          std::to_string(slots_.size()) + ")");
    }
    return *slots_[static_cast<std::size_t>(number - 1)];
}

// status and stop take no token; every other command names one with "token" and runs under that
// slot's busy mutex. Failures are thrown, and handle() turns them into an answer with ok false.
json SimDaemon::control(const json& request) {
    const std::string cmd = request.at("cmd").get<std::string>();
    json ok = {{"ok", true}};
    if (cmd == "status") {
        json tokens = json::array();
        for (auto& s : slots_) {
            // Each slot is locked in turn, so status may wait behind a running dump or load.
            const std::lock_guard lock(s->busy);
            VirtualToken& t = *s->token;
            json units = json::array();
            // Units are listed only while the token is attached.
            if (t.attached()) {
                for (const auto& u : t.units()) {
                    units.push_back({{"number", u.number},
                                     {"kind", u.kind == UnitKind::CdRom ? "cd" : "disk"},
                                     {"sectors", u.sectors}});
                }
            }
            tokens.push_back({{"number", s->number},
                              {"serial", t.serial()},
                              {"attached", t.attached()},
                              {"interface", interfaceName(t.currentInterface())},
                              {"units", units},
                              {"vpcdPort", s->port},
                              {"cardConnected", s->link && s->link->connected()},
                              {"commands", t.commandCount()},
                              {"dir", s->dir.string()}});
        }
        ok["pid"] = ::getpid();
        ok["socket"] = socketPath_;
        ok["tokens"] = tokens;
        return ok;
    }
    if (cmd == "stop") {
        // Only sets the flag and wakes serve(), which then ends every client and returns.
        stopRequested_ = true;
        wakeServer();
        return ok;
    }
    Slot& s = slot(request);
    const std::lock_guard lock(s.busy);
    VirtualToken& t = *s.token;
    // plug and unplug refuse a token already in the wanted state; replug works from either.
    if (cmd == "plug") {
        if (t.attached()) {
            throw DaemonError("token " + std::to_string(s.number) + " is already plugged in");
        }
        t.replug();
    } else if (cmd == "unplug") {
        if (!t.attached()) {
            throw DaemonError("token " + std::to_string(s.number) + " is not plugged in");
        }
        t.unplug();
    } else if (cmd == "replug") {
        if (t.attached()) {
            t.unplug();
        }
        t.replug();
    } else if (cmd == "fault") {
        if (request.value("clear", false)) {
            t.clearFaults();
            return ok;
        }
        static const std::map<std::string, FaultAction> kActions = {
            {"check-condition", FaultAction::CheckCondition},
            {"busy", FaultAction::Busy},
            {"vanish", FaultAction::Vanish},
            {"vanish-mid-transfer", FaultAction::VanishMidTransfer},
            {"delay", FaultAction::Delay}};
        Fault f;
        // Defaults: action check-condition, empty prefix, skip 0, times 1, sense key 04, asc 44,
        // ascq 00, no delay.
        const auto action = kActions.find(request.value("action", "check-condition"));
        if (action == kActions.end()) {
            throw DaemonError("unknown fault action");
        }
        f.action = action->second;
        f.cdbPrefix = fromHex(request.value("prefix", ""));
        f.skip = WholeNumber<unsigned>(request, "skip", 0u);
        f.times = WholeNumber<unsigned>(request, "times", 1u);
        f.senseKey = WholeNumber<std::uint8_t>(request, "senseKey", 0x04);
        f.asc = WholeNumber<std::uint8_t>(request, "asc", 0x44);
        f.ascq = WholeNumber<std::uint8_t>(request, "ascq", 0);
        f.delayMs = WholeNumber<unsigned>(request, "delayMs", 0u);
        t.injectFault(f);
    } else if (cmd == "protect") {
        t.setDiskWriteProtected(request.at("on").get<bool>());
    } else if (cmd == "set-pin") {
        static const std::map<std::string, PinRef> kPins = {
            {"admin", PinRef::Admin}, {"first", PinRef::First}, {"third", PinRef::Third}};
        const auto ref = kPins.find(request.at("pin").get<std::string>());
        if (ref == kPins.end()) {
            throw DaemonError("unknown PIN (admin, first or third)");
        }
        // Starts from the card's current state, so an omitted value or tries keeps what the card
        // has.
        PinState p = s.card->pin(ref->second);
        if (request.contains("value")) {
            p.value = request.at("value").get<std::string>();
        }
        if (request.contains("tries")) {
            const auto tries = WholeNumber<int>(request, "tries");
            if (tries < 1 || tries > 15) {
                throw DaemonError("tries must be 1..15");
            }
            p.triesMax = static_cast<std::uint8_t>(tries);
        }
        // Every set-pin refills the counter, so it also unblocks a PIN whose tries ran out.
        p.triesLeft = p.triesMax;
        s.card->setPin(ref->second, p);
    } else if (cmd == "dump") {
        if (!t.attached()) {
            throw DaemonError("token " + std::to_string(s.number) + " is not plugged in");
        }
        const auto unit = unitInfo(t, unitOf(t, request.at("unit").get<std::string>()));
        const std::string file = request.at("file").get<std::string>();
        // Without force, O_EXCL refuses an existing file; with force it is truncated. The daemon
        // opens the path with its own rights.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (request.value("force", false) ? O_TRUNC : O_EXCL);
        const int fd = ::open(file.c_str(), flags, 0644);
        if (fd < 0) {
            const int error = errno;
            throw DaemonError("cannot create " + file + ": " + errnoText(error) +
                              (error == EEXIST ? " (use --force to replace it)" : ""));
        }
        // Example: a CD-ROM unit of 4096 sectors is 2097152 bytes, 1024 blocks of 2048, read 32
        // blocks per call.
        const std::uint64_t total = unit.sectors * 512;
        const std::uint32_t perCall = kCopyChunkBytes / unit.blockSize;
        std::uint64_t lba = 0;
        const std::uint64_t blocks = total / unit.blockSize;
        std::string failure;
        while (lba < blocks && failure.empty()) {
            // The last call takes what is left: 1000 blocks of 512 at 128 per call make the eighth
            // call read 104.
            const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(perCall, blocks - lba));
            auto cdb = proto::cmd::read10(static_cast<std::uint32_t>(lba), count);
            auto res = t.scsi(unit.number, cdb, {}, count * unit.blockSize);
            if (res.io != IoStatus::Ok || res.status != scsi_status::kGood) {
                failure = "the token failed a read at block " + std::to_string(lba);
                break;
            }
            // Zero runs stay holes, so a dump of a large, mostly empty unit stays small.
            const bool zero = std::all_of(res.data.begin(), res.data.end(), [](auto b) { return b == 0; });
            // Writing at each chunk's own offset lets skipped zero chunks stay gaps in the file.
            if (!zero &&
                ::pwrite(fd, res.data.data(), res.data.size(), static_cast<off_t>(lba * unit.blockSize)) !=
                    static_cast<ssize_t>(res.data.size())) {
                const std::string why = errnoText();
                failure = "cannot write " + file + ": " + why;
            }
            lba += count;
        }
        // ftruncate sets the full length, so skipped zeros at the end still count and the file
        // always has the unit's size.
        if (failure.empty() && ::ftruncate(fd, static_cast<off_t>(total)) != 0) {
            failure = "cannot size " + file + ": " + errnoText();
        }
        ::close(fd);
        // On any failure the partial file is removed, including one that force had truncated.
        if (!failure.empty()) {
            ::unlink(file.c_str());
            throw DaemonError(failure);
        }
        ok["bytes"] = total;
    } else if (cmd == "load") {
        if (!t.attached()) {
            throw DaemonError("token " + std::to_string(s.number) + " is not plugged in");
        }
        const auto unit = unitInfo(t, unitOf(t, request.at("unit").get<std::string>()));
        const bool cd = unit.kind == UnitKind::CdRom;
        const std::string file = request.at("file").get<std::string>();
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw DaemonError("cannot open " + file);
        }
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::uint64_t>(in.tellg());
        in.seekg(0);
        // A file larger than the unit is refused before anything is written; a smaller one fills
        // only the unit's start.
        if (size > unit.sectors * 512) {
            throw DaemonError(file + " (" + std::to_string(size) + " bytes) does not fit the unit (" +
                              std::to_string(unit.sectors * 512) + " bytes)");
        }
        std::uint64_t lba = 0;
        std::vector<std::uint8_t> buf(kCopyChunkBytes);
        while (in) {
            in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) {
                break;
            }
            // The last chunk is padded with zeros to whole blocks: 1000 bytes on a 512-byte disk
            // becomes 1024, two blocks.
            const std::size_t padded = (got + unit.blockSize - 1) / unit.blockSize * unit.blockSize;
            std::vector<std::uint8_t> data(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
            data.resize(padded, 0);
            const auto count = static_cast<std::uint16_t>(padded / unit.blockSize);
            // The CD-ROM unit takes only the marked block write; a disk takes a plain one.
            auto cdb = proto::cmd::write10(static_cast<std::uint32_t>(lba), count, cd);
            auto res = t.scsi(unit.number, cdb, data, 0);
            if (res.io != IoStatus::Ok || res.status != scsi_status::kGood) {
                // A failed write throws at once; blocks already written stay written.
                throw DaemonError("the token failed a write at block " + std::to_string(lba));
            }
            lba += count;
        }
        // Reports the file's size, not the padded amount written.
        ok["bytes"] = size;
    } else {
        throw DaemonError("unknown command '" + cmd + "'");
    }
    return ok;
}

}  // namespace vivev::sim
