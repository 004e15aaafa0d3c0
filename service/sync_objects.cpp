/*
 * A waitable timer armed at most once, and a done signal that waiters block on until it is set or
 * a deadline passes.
 */
#include "service/sync_objects.h"

namespace orvanta::svc {

// Once armed, later calls return true and leave the timer's times unchanged.
bool CWaitableTimer::Set(std::chrono::milliseconds firstDue, std::chrono::milliseconds period) {
    if (armed_)
        return true;
    armed_ = timer_.Set(firstDue, period);
    return armed_;
}

void DoneSignal::Set() {
    {
        const std::lock_guard lock(lock_);
        set_ = true;
    }
    changed_.notify_all();
}

void DoneSignal::Reset() {
    const std::lock_guard lock(lock_);
    set_ = false;
}

bool DoneSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, deadline, [this] { return set_; });
}

bool DoneSignal::IsSet() {
    const std::lock_guard lock(lock_);
    return set_;
}

}  // namespace orvanta::svc
