/*
 * Keeps one window state per thread, builds handles from this process's id and checks them against
 * it, and reads the thread's microsecond clock. SwitchClock moves that clock between monotonic and
 * virtual time, shifting the armed timers.
 */
#include "platform/linux/window/window_state.h"

#include <unistd.h>

#include <chrono>

#include "platform/last_error.h"

namespace platform::window_internal {

ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

HWND LocalHandle(std::uint32_t id) {
    return HWND{static_cast<std::uint32_t>(::getpid()), id};
}

// A null handle is never remote.
bool IsRemote(HWND hwnd) {
    return hwnd && hwnd.pid != static_cast<std::uint32_t>(::getpid());
}

// Windows of other threads of this process live in their own thread's map, so they also give
// nullptr here.
Window* FindLocal(HWND hwnd) {
    if (hwnd && !IsRemote(hwnd)) {
        auto& windows = State().windows;
        const auto it = windows.find(hwnd.id);
        if (it != windows.end())
            return &it->second;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

std::int64_t NowUs() {
    if (const VirtualClock* clock = State().virtualClock)
        return clock->nowUs;
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SwitchClock(VirtualClock* clock) {
    ThreadState& state = State();
    // Both readings are taken around the switch, and their difference shifts every due time.
    const std::int64_t before = NowUs();
    state.virtualClock = clock;
    const std::int64_t after = NowUs();
    for (Timer& timer : state.timers)
        timer.dueUs += after - before;
}

}  // namespace platform::window_internal
