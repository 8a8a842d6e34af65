/*
 * Writes the state text to a temporary file beside the target, forces it to disk, then renames it
 * over the target. A reader therefore sees either the old content or the new content. If a step
 * fails, the temporary file is removed and CardStateError is thrown with the strerror text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/card/state_file.h"
#include "sim/card/virtual_card.h"

namespace vivev::sim {

void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
    auto tmp = path;
    // The process id in the suffix gives each process its own temporary name in the shared folder.
    tmp += ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw CardStateError("cannot create " + tmp.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // write may store fewer bytes than asked, so the loop resumes at done. EINTR retries the
        // call, and a zero return counts as failure so the loop cannot spin.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved first because close and unlink may overwrite it.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw CardStateError("cannot write " + tmp.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so the name never points at a file whose bytes are not
    // yet on disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw CardStateError("cannot flush " + tmp.string() + ": " + std::strerror(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw CardStateError("cannot replace " + path.string() + ": " + std::strerror(err));
    }
}

}  // namespace vivev::sim
