/*
 * Draws one progress line on standard error, rewritten in place with a carriage return, and only
 * when standard error is a terminal. end() closes the line with a newline under the same
 * condition, so callers call update and end without checking for a terminal.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace vivev::cli {

Progress::Progress(std::string what, std::uint64_t total)
    : what_(std::move(what)),
      total_(total),
      tty_(::isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {}

void Progress::update(std::uint64_t done) {
    // A total of 0 would divide by zero in the percentage below, so nothing is drawn.
    if (!tty_ || total_ == 0) {
        return;
    }
    // A line ten times a second is plenty for the eye, and costs the transfer nothing.
    const auto now = std::chrono::steady_clock::now();
    // The first update and the final one (done == total) are always drawn; the ones in between are
    // at least 100 ms apart.
    if (done < total_ && printed_ && now - lastPrint_ < std::chrono::milliseconds(100)) {
        return;
    }
    printed_ = true;
    lastPrint_ = now;
    const double s = std::chrono::duration<double>(now - start_).count();
    const double rate = s > 0 ? done / s : 0;
    // With 3 of 4 MiB done: pct is 75, and filled is 75*30/100 = 22 '#' characters.
    const int pct = static_cast<int>(done * 100 / total_);
    const int width = 30;
    const int filled = pct * width / 100;
    const double eta = rate > 0 ? (total_ - done) / rate : 0;
    std::fprintf(stderr, "\r%s [%-*s] %3d%% %6.1f MiB/s ETA %3.0fs", what_.c_str(), width,
                 std::string(static_cast<std::size_t>(filled), '#').c_str(), pct, rate / 1048576.0, eta);
    std::fflush(stderr);
}

void Progress::end() {
    if (tty_ && total_ != 0) {
        std::fprintf(stderr, "\n");
    }
}

}  // namespace vivev::cli
