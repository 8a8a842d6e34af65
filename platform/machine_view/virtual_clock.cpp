/*
 * Keeps simulated time as a millisecond counter, the sleeps recorded so far and the actions
 * scheduled for later, all behind one mutex. sleep records its length and then advances, and
 * advancing runs each scheduled action whose time has come.
 */
#include "platform/machine_view/virtual_clock.h"

#include <algorithm>
#include <numeric>

namespace vivev::platform::sim {

std::uint64_t VirtualClock::nowMs() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::advance(std::uint32_t milliseconds) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        now_ += milliseconds;
        // Still-future actions move to the front and due ones (due <= now) go after split, each
        // group in its old order; at now 3000, actions due 2000, 5000, 3000 leave 5000 pending and
        // run 2000 then 3000.
        auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                           [this](const Pending& p) { return p.due > now_; });
        for (auto it = split; it != pending_.end(); ++it) {
            due.push_back(std::move(it->action));
        }
        pending_.erase(split, pending_.end());
    }
    // Outside the lock: an action may use the clock itself.
    for (auto& action : due) {
        action();
    }
}

std::vector<std::uint32_t> VirtualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::uint64_t VirtualClock::totalSleptMs() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(sleeps_.begin(), sleeps_.end(), std::uint64_t{0});
}

void VirtualClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

void VirtualClock::at(std::uint64_t afterMs, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    // The due time is fixed now, so afterMs 0 runs on the next advance, even advance(0).
    pending_.push_back({now_ + afterMs, std::move(action)});
}

void VirtualClock::sleep(std::uint32_t milliseconds) {
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(milliseconds);
    }
    advance(milliseconds);
}

}  // namespace vivev::platform::sim
