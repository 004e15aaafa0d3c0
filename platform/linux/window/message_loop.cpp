// The thread's message queue: posted messages, the quit request and timers, retrieved by
// GetMessage while GLib's default main context serves GTK and the descriptors of the layer.
#include <glib.h>
#include <unistd.h>

#include <algorithm>

#include "platform/last_error.h"
#include "platform/linux/window/window_state.h"

namespace platform {
namespace {
using window_internal::NowUs;
using window_internal::State;
using window_internal::ThreadState;
using window_internal::Timer;

// A source that is ready on every look would otherwise keep the queue from ever being read.
constexpr int kMaxReadyDispatches = 256;

bool Pending(const ThreadState& state) {
    return !state.posted.empty() || state.quitPosted;
}

// Dispatches what GLib has ready without waiting, until a message is queued or nothing is left.
void ServeReadySources(const ThreadState& state) {
    for (int i = 0; i < kMaxReadyDispatches && !Pending(state); ++i)
        if (!g_main_context_iteration(nullptr, FALSE))
            break;
}

// A period of 0 would fire on every look; it counts as the shortest one.
std::int64_t PeriodUs(const Timer& timer) {
    return std::max<std::int64_t>(timer.periodMs, 1) * 1000;
}

std::vector<Timer>::iterator EarliestTimer(ThreadState& state) {
    return std::min_element(state.timers.begin(), state.timers.end(),
                            [](const Timer& a, const Timer& b) {
                                return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.order < b.order;
                            });
}

bool TakeDueTimer(ThreadState& state, MSG* msg) {
    const auto timer = EarliestTimer(state);
    const std::int64_t now = NowUs();
    if (timer == state.timers.end() || timer->dueUs > now)
        return false;
    *msg = MSG{timer->hwnd, WM_TIMER, timer->id, 0};
    timer->dueUs = now + PeriodUs(*timer);
    return true;
}

// Blocks in GLib until an event arrives or the next timer is due.
void WaitForEvents(ThreadState& state) {
    GSource* timeout = nullptr;
    const auto timer = EarliestTimer(state);
    if (timer != state.timers.end()) {
        const std::int64_t waitUs = timer->dueUs - NowUs();
        if (waitUs <= 0)
            return;
        // Rounded up: waking early would only mean waking again.
        const std::int64_t waitMs = (waitUs + 999) / 1000;
        timeout =
            g_timeout_source_new(static_cast<guint>(std::min<std::int64_t>(waitMs, G_MAXINT)));
        g_source_set_callback(
            timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timeout, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timeout != nullptr) {
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
}

// On virtual time: what to do when nothing is queued and no timer is due now. False when the
// idle hook stops the loop.
bool AdvanceVirtualTime(ThreadState& state, window_internal::VirtualClock& clock) {
    if (clock.idleHook) {
        if (!clock.idleHook(*clock.owner))
            return false;
        ServeReadySources(state);
        if (Pending(state))
            return true;
    }
    const auto timer = EarliestTimer(state);
    if (timer != state.timers.end()) {
        clock.nowUs = std::max(clock.nowUs, timer->dueUs);
        return true;
    }
    // Without a hook nothing but an event can move the program on.
    if (!clock.idleHook)
        g_main_context_iteration(nullptr, TRUE);
    return true;
}

}  // namespace

namespace window_internal {

void PostLocal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State().posted.push_back(MSG{hwnd, message, wParam, lParam});
}

void ForgetQueued(HWND hwnd) {
    ThreadState& state = State();
    std::erase_if(state.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(state.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace window_internal

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window_internal::IsRemote(hwnd)) {
        if (message < WM_APP) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return window_internal::PostToEndpoint(hwnd, message, wParam, lParam);
    }
    if (hwnd && window_internal::FindLocal(hwnd) == nullptr)
        return false;
    window_internal::PostLocal(hwnd, message, wParam, lParam);
    return true;
}

void PostQuitMessage(int exitCode) {
    ThreadState& state = State();
    state.quitPosted = true;
    state.quitCode = exitCode;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    if (window_internal::FindLocal(hwnd) == nullptr)
        return 0;
    if (id == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ThreadState& state = State();
    auto timer = std::find_if(state.timers.begin(), state.timers.end(),
                              [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (timer == state.timers.end()) {
        state.timers.push_back(Timer{hwnd, id, elapseMs, 0, ++state.timerOrder});
        timer = std::prev(state.timers.end());
    }
    // Arming again starts the period afresh.
    timer->periodMs = elapseMs;
    timer->dueUs = NowUs() + PeriodUs(*timer);
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    ThreadState& state = State();
    if (std::erase_if(state.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }))
        return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

int GetMessage(MSG* msg) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    ThreadState& state = State();
    for (;;) {
        if (!state.posted.empty()) {
            *msg = state.posted.front();
            state.posted.pop_front();
            return 1;
        }
        // The quit request waits for the posted messages, and comes before events and timers.
        if (state.quitPosted) {
            state.quitPosted = false;
            *msg = MSG{{}, WM_QUIT, static_cast<WPARAM>(state.quitCode), 0};
            return 0;
        }
        ServeReadySources(state);
        if (Pending(state))
            continue;
        if (TakeDueTimer(state, msg))
            return 1;
        if (state.virtualClock == nullptr) {
            WaitForEvents(state);
        } else if (!AdvanceVirtualTime(state, *state.virtualClock)) {
            SetLastError(ERROR_CANCELLED);
            return -1;
        }
    }
}

void TranslateMessage(const MSG&) {
    // Key messages carry their characters already; there is nothing to translate.
}

LRESULT DispatchMessage(const MSG& msg) {
    if (!msg.hwnd)
        return 0;
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

}  // namespace platform
