/*
 * Implements the system port with POSIX calls. The OS version comes from the uname kernel release
 * through parseKernelRelease, and administrator status from the effective user id. Sleep is a
 * nanosleep that resumes after signals, and debug output depends on a flag read once at
 * construction. The session id comes from /proc/self/sessionid, with the real user id as the
 * fallback.
 */
#include "platform/posix/system_posix.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace vivev::platform::posix {

namespace {

constexpr std::uint32_t kNoAuditSession = 0xFFFFFFFFu;

}  // namespace

// Parses up to three dot-separated numbers and stops at the first character that is not a dot. For
// example, "6.1.0-18-amd64" gives 6, 1, 0 and stops at '-', while "6" gives 6.0.0. A part that
// fails to parse is set to 0 and ends the walk.
OsVersion parseKernelRelease(std::string_view release) {
    OsVersion v;
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.build};
    const char* p = release.data();
    const char* end = release.data() + release.size();
    for (std::uint32_t* part : parts) {
        auto [next, ec] = std::from_chars(p, end, *part);
        if (ec != std::errc{}) {
            *part = 0;
            break;
        }
        p = next;
        if (p == end || *p != '.') {
            break;
        }
        ++p;
    }
    return v;
}

PosixSystem::PosixSystem() {
    const char* debug = std::getenv("VIVEV_DEBUG");
    // Any non-empty value other than exactly "0" enables output, so "false" or "00" also turn it
    // on.
    debugEnabled_ = debug != nullptr && *debug != '\0' && std::string_view(debug) != "0";
}

OsVersion PosixSystem::osVersion() {
    utsname u{};
    if (uname(&u) != 0) {
        return {};
    }
    return parseKernelRelease(u.release);
}

ErrorCode PosixSystem::checkAdministrator(bool& isMember) {
    isMember = geteuid() == 0;
    return err::kSuccess;
}

void PosixSystem::sleep(std::uint32_t milliseconds) {
    // For example, 1500 ms becomes 1 s plus 500000000 ns. nanosleep writes the time still left
    // back into `left`, so a sleep cut short by a signal resumes for only the remainder.
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void PosixSystem::debugOutput(std::string_view line) {
    if (!debugEnabled_) {
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string PosixSystem::computerName() {
    char name[256] = {};
    // One byte is held back so the zeroed last byte still ends the string if the name is
    // truncated.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return name;
}

std::uint32_t PosixSystem::sessionId() {
    std::ifstream in("/proc/self/sessionid");
    std::uint32_t id = kNoAuditSession;
    // A missing or unreadable file, or the no-session value, falls back to the real user id.
    if (in >> id && id != kNoAuditSession) {
        return id;
    }
    return static_cast<std::uint32_t>(getuid());
}

}  // namespace vivev::platform::posix
