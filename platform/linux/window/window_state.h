#pragma once
// The calling thread's windows, posted messages, quit request and timers, shared by the files of
// the window layer. Windows belong to the thread that made them, which runs GLib's default main
// context for them.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/window/endpoint.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace platform::window_internal {

struct Window {
    std::string className;
    WNDPROC proc = nullptr;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    HWND owner;
    LONG_PTR userData = 0;
    // What ShowWindow last asked for; a window shown on screen follows it.
    bool visible = false;
    // Between the start of DestroyWindow and the removal of the record.
    bool destroying = false;
    // Where other processes reach the window; none for child windows and untitled ones.
    std::unique_ptr<Endpoint> endpoint;
    // Child windows: the parent and the control id.
    HWND parent;
    int controlId = 0;
    // Where the window was last placed: on the screen, or in the parent's client area.
    RECT rect;
    bool enabled = true;
    // A combo box's entries with their item data.
    struct ComboItem {
        std::string text;
        LONG_PTR data = 0;
    };
    std::vector<ComboItem> items;
    // Registers STATIC, BUTTON and COMBOBOX for the process (once).
    void RegisterControlClasses();
    // The on-screen form (a GtkWidget; for a top-level window its GtkWindow, whose GtkFixed
    // holds the children), made when first needed, and destroyed with the record.
    detail::GObjectPtr<void> widget;
    void* fixed = nullptr;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id = 0;
    UINT periodMs = 0;
    std::int64_t dueUs = 0;   // on the thread's clock
    std::uint64_t order = 0;  // arming order, which breaks ties between timers due together
};

// The clock of an installed VirtualTimeLoop.
struct VirtualClock {
    std::int64_t startUnixTime = 0;
    std::int64_t nowUs = 0;
    VirtualTimeLoop::IdleHook idleHook;
    const VirtualTimeLoop* owner = nullptr;
    VirtualClock* previous = nullptr;  // the loop installed before this one, restored after it
};

struct ThreadState {
    std::map<std::uint32_t, Window> windows;
    std::deque<MSG> posted;
    bool quitPosted = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::uint64_t timerOrder = 0;
    VirtualClock* virtualClock = nullptr;
};

ThreadState& State();

// The handle of window id of this process.
HWND LocalHandle(std::uint32_t id);
// Whether a handle names a window of another process.
bool IsRemote(HWND hwnd);
// The window of this thread behind a handle, or nullptr (last error set).
Window* FindLocal(HWND hwnd);
// Microseconds on the thread's clock: the virtual one while a loop is installed, else the
// monotonic clock. Finer than the periods, so that a timer never fires early.
std::int64_t NowUs();
// Installs a virtual clock (or, with nullptr, the monotonic clock) and moves the armed timers
// onto it, each keeping the time it has left.
void SwitchClock(VirtualClock* clock);

// Queues a message for a window of this thread (or a thread message for a null handle).
void PostLocal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Drops the queued messages and timers of a window.
void ForgetQueued(HWND hwnd);
// Registers STATIC, BUTTON and COMBOBOX for the process (once).
void RegisterControlClasses();
// The on-screen form of a window: made for a top-level window on demand (nullptr without a
// display), shown or hidden as the record says, and released.
void* EnsureSurface(HWND hwnd);
void SyncVisibility(HWND hwnd);
void ReleaseSurface(Window& window);
// Ends the window's session-change notifications.
void ForgetSessionNotification(HWND hwnd);

}  // namespace platform::window_internal
