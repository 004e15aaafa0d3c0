// Virtual time for a thread's queue: the clock jumps to the next timer instead of waiting.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/linux/window/window_state.h"

namespace platform {

// The clock is held through a pointer, so the address installed in the thread's state and in a
// later loop's previous link stays the same wherever the loop object itself lives.
struct VirtualTimeLoop::State {
    window_internal::VirtualClock clock;
};

// Virtual time starts at 0 microseconds, and SwitchClock keeps each armed timer's remaining wait.
// For example, a timer due 30 ms after a monotonic reading of 1,000,000,000 µs becomes due at
// 30,000 µs.
VirtualTimeLoop::VirtualTimeLoop(std::int64_t startUnixTime) : state_(std::make_unique<State>()) {
    state_->clock.startUnixTime = startUnixTime;
    state_->clock.owner = this;
    state_->clock.previous = window_internal::State().virtualClock;
    window_internal::SwitchClock(&state_->clock);
}

// Restores the clock that was installed before this one, so nested loops unwind in the reverse
// order of their creation.
VirtualTimeLoop::~VirtualTimeLoop() {
    window_internal::SwitchClock(state_->clock.previous);
}

// Truncates, so 1,999 µs reads as 1 ms.
std::int64_t VirtualTimeLoop::NowMs() const {
    return state_->clock.nowUs / 1000;
}

// Due times are truncated to milliseconds; stable_sort keeps timers that are due in the same
// millisecond in their list order.
std::vector<VirtualTimeLoop::Timer> VirtualTimeLoop::Timers() const {
    std::vector<Timer> timers;
    for (const auto& t : window_internal::State().timers)
        timers.push_back(Timer{t.hwnd, t.id, t.periodMs, t.dueUs / 1000});
    std::stable_sort(timers.begin(), timers.end(),
                     [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
    return timers;
}

// With no hook, AdvanceVirtualTime jumps straight to the next timer; a hook that returns false
// makes GetMessage return -1.
void VirtualTimeLoop::SetIdleHook(IdleHook hook) {
    state_->clock.idleHook = std::move(hook);
}

// Whole virtual seconds are added to the start: a start of 1000 at 2,500,000 µs gives 1002.
std::int64_t CurrentUnixTime() {
    if (const auto* clock = window_internal::State().virtualClock)
        return clock->startUnixTime + clock->nowUs / 1'000'000;
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Returns true while a loop is installed on this thread; only the exact value "1" installs one,
// starting at the current wall-clock time.
bool InstallVirtualTimeFromEnvironment() {
    // The thread's state is made first so that it outlives the loop kept below.
    window_internal::State();
    thread_local std::unique_ptr<VirtualTimeLoop> installed;
    if (installed)
        return true;
    const char* value = std::getenv("ORVANTA_VIRTUAL_TIME");
    if (value == nullptr || std::strcmp(value, "1") != 0)
        return false;
    installed = std::make_unique<VirtualTimeLoop>(static_cast<std::int64_t>(std::time(nullptr)));
    return true;
}

}  // namespace platform
