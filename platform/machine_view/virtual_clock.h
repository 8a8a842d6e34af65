#pragma once
// A clock that only moves when the code under test sleeps, so waits cost no real time and tests
// can see how long the code would have waited.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vivev::platform::sim {

class VirtualClock {
public:
    std::uint64_t nowMs() const;
    // Moves time forward and runs the callbacks whose time has come.
    void advance(std::uint32_t milliseconds);

    // Every sleep recorded, in order.
    std::vector<std::uint32_t> sleeps() const;
    std::uint64_t totalSleptMs() const;
    void clearSleeps();

    // Runs `action` once when the clock reaches nowMs() + afterMs (e.g. "the program holding the
    // volume closes its files after 3 s").
    void at(std::uint64_t afterMs, std::function<void()> action);

    // Called by the simulated system port.
    void sleep(std::uint32_t milliseconds);

private:
    struct Pending {
        std::uint64_t due;
        std::function<void()> action;
    };
    mutable std::mutex mutex_;
    std::uint64_t now_ = 0;
    std::vector<std::uint32_t> sleeps_;
    std::vector<Pending> pending_;
};

}  // namespace vivev::platform::sim
