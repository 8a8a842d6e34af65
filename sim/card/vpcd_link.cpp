/*
 * Runs the card side of the vpcd protocol on a background thread. run() keeps connecting to
 * host_:port_, retrying every 50 ms, and hands each connection to serve(). serve() reads
 * length-prefixed frames, passes each payload to answerFrame() and writes any answer back with the
 * same 2-byte prefix. Every blocking wait goes through waitReadable(), which also watches the stop
 * pipe, so stop() can end the thread by writing one byte and joining. When a connection ends the
 * card is powered off, and run() reconnects unless a stop was asked for.
 */
#include "sim/card/vpcd_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vivev::sim {

namespace {

// Used as the poll timeout in run(), so a stop request ends the wait at once rather than after the
// retry interval.
constexpr int kRetryMs = 50;  // between connection attempts while pcscd is away
// The length prefix is two bytes, which caps a payload at 0xFFFF bytes.
constexpr std::size_t kLengthSize = 2;

// Without quick ACKs the kernel holds back the ACK of each small frame, and vpcd's next send waits for
// it (about 40 ms per APDU).
void quickAck(int fd) {
    // The result is ignored because the link works without it, only slower. TCP_QUICKACK is not
    // permanent on Linux, so serve() sets it again after every recv.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into a
// failed call instead of a SIGPIPE; EINTR retries, and any other error or a zero return gives
// false.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFrame(int fd, const Bytes& payload) {
    // A payload the 2-byte prefix cannot express is not sent, and serve() then drops the
    // connection as after a failed send.
    if (payload.size() > 0xFFFF)
        return false;
    std::vector<std::uint8_t> frame;
    frame.reserve(kLengthSize + payload.size());
    // High byte first: a 300-byte answer gets the prefix 01 2C.
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return sendAll(fd, frame.data(), frame.size());
}

// Tries each address getaddrinfo returns and keeps the first socket that connects; -1 when the
// name does not resolve or no address accepts.
int connectTo(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd >= 0) {
        // TCP_NODELAY sends each small frame at once instead of holding it back to join later
        // data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace

VpcdLink::VpcdLink(VirtualCard& card, std::uint16_t port, std::string host)
    : card_(card), port_(port), host_(std::move(host)) {
    // waitReadable polls the read end beside the socket; a byte written to the other end is how
    // stop() wakes the thread from any wait.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("vpcd link: pipe: ") + std::strerror(errno));
    }
}

VpcdLink::~VpcdLink() {
    stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void VpcdLink::start() {
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void VpcdLink::stop() {
    if (!thread_.joinable())
        return;
    std::uint8_t b = 1;
    // The byte stays in the pipe until drained, so whichever wait the thread is in, it sees the
    // stop.
    while (::write(stopPipe_[1], &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Drain so a later start() waits again.
    ::fcntl(stopPipe_[0], F_SETFL, O_NONBLOCK);
    // Non-blocking only for the drain, so read returns on an empty pipe instead of blocking;
    // blocking mode is restored after.
    while (::read(stopPipe_[0], &b, 1) > 0) {
    }
    ::fcntl(stopPipe_[0], F_SETFL, 0);
}

bool VpcdLink::waitReadable(int fd, int timeoutMs) {
    // A negative fd polls the stop pipe alone, which makes the call a stoppable sleep. The stop
    // pipe is checked first, so a stop wins over a readable socket; a timeout or a poll error
    // returns true.
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    nfds_t n = fd >= 0 ? 2 : 1;
    for (;;) {
        int r = ::poll(fds, n, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (fds[0].revents & POLLIN))
            return false;
        return true;
    }
}

void VpcdLink::run() {
    for (;;) {
        int fd = connectTo(host_, port_);
        if (fd < 0) {
            if (!waitReadable(-1, kRetryMs))
                return;
            continue;
        }
        // Counted before serving, so connections() already reads 1 while the first connection is
        // served.
        connections_.fetch_add(1);
        connected_.store(true);
        bool keepGoing = serve(fd);
        connected_.store(false);
        ::close(fd);
        // pcscd went away or asked nothing more: the card loses power with the connection.
        card_.powerOff();
        // serve() returns false only when a stop arrived; a closed peer or an error loops round to
        // reconnect.
        if (!keepGoing)
            return;
    }
}

bool VpcdLink::serve(int fd) {
    // Each recv may return only part of what is asked, so the lambda loops until size bytes are
    // in, waiting through waitReadable so a stop interrupts it.
    auto readExact = [&](std::uint8_t* out, std::size_t size) -> int {
        // 1: done, 0: peer closed or error, -1: stop requested
        std::size_t done = 0;
        while (done < size) {
            if (!waitReadable(fd, -1))
                return -1;
            ssize_t n = ::recv(fd, out + done, size - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            quickAck(fd);
            done += static_cast<std::size_t>(n);
        }
        return 1;
    };
    std::vector<std::uint8_t> payload;
    for (;;) {
        std::uint8_t len[kLengthSize];
        int r = readExact(len, kLengthSize);
        if (r <= 0)
            return r == 0;
        // Example: prefix 00 05 gives size 5. Size 0 reads nothing, and answerFrame then gives no
        // answer.
        std::size_t size = (static_cast<std::size_t>(len[0]) << 8) | len[1];
        payload.resize(size);
        r = readExact(payload.data(), size);
        if (r <= 0)
            return r == 0;
        if (auto answer = answerFrame(card_, payload)) {
            // A failed send ends this connection with true, so run() reconnects.
            if (!sendFrame(fd, *answer))
                return true;
        }
    }
}

std::optional<Bytes> VpcdLink::answerFrame(VirtualCard& card, std::span<const std::uint8_t> payload) {
    if (payload.empty())
        return std::nullopt;
    // One byte is always taken as a control code; any longer payload goes to transmit, which
    // answers malformed APDUs with a status word.
    if (payload.size() == 1) {
        switch (static_cast<VpcdControl>(payload[0])) {
            case VpcdControl::PowerOff:
                card.powerOff();
                break;
            case VpcdControl::PowerOn:
                card.powerOn();
                break;
            case VpcdControl::Reset:
                card.reset();
                break;
            case VpcdControl::GetAtr:
                return card.atr();
            default:
                break;  // unknown control codes carry no answer
        }
        return std::nullopt;
    }
    return card.transmit(payload);
}

}  // namespace vivev::sim
