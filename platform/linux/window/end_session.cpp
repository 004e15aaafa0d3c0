// The end of the session: SIGTERM or SIGHUP, or this process's session leaving the session
// table, reaches the thread's top-level windows as WM_ENDSESSION, and then the loop ends.
#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/linux/window/session_events.h"
#include "platform/linux/window/window_state.h"
#include "platform/session.h"
#include "platform/session_table.h"

namespace platform {
namespace {

struct EndWatch {
    bool installed = false;
    bool ended = false;
    int fd = -1;
    std::string session;
};

EndWatch& Watch() {
    thread_local EndWatch watch;
    return watch;
}

void EndSession() {
    EndWatch& watch = Watch();
    if (watch.ended)
        return;
    watch.ended = true;
    // Newest first: a notice window hears of the end before the main window that owns it.
    std::vector<HWND> windows;
    for (const auto& [id, window] : window_internal::State().windows)
        if (!window.parent && !window.destroying)
            windows.insert(windows.begin(), window_internal::LocalHandle(id));
    for (const HWND hwnd : windows)
        window_internal::PostLocal(hwnd, WM_ENDSESSION, 1, 0);
    PostQuitMessage(0);
}

gboolean OnSignal(gpointer) {
    EndSession();
    return G_SOURCE_CONTINUE;
}

// A session whose file is gone has ended.
bool SessionEnded(const std::string& session) {
    return !SessionIsActive(session).has_value();
}

gboolean OnTableChange(gint fd, GIOCondition, gpointer) {
    EndWatch& watch = Watch();
    if (detail::SessionFileTouched(fd, watch.session) && SessionEnded(watch.session))
        EndSession();
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool WatchSessionEnd() {
    EndWatch& watch = Watch();
    if (watch.installed)
        return true;
    watch.installed = true;
    g_unix_signal_add(SIGTERM, OnSignal, nullptr);
    g_unix_signal_add(SIGHUP, OnSignal, nullptr);
    const std::optional<std::string> name = CurrentSessionName();
    if (!name || SessionFilePath(*name).empty())
        return true;  // no session table to watch; the signals still count
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 ||
        ::inotify_add_watch(fd, SessionTableFolder().c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    watch.fd = fd;
    watch.session = *name;
    g_unix_fd_add(fd, G_IO_IN, OnTableChange, nullptr);
    // A very short session can end between the start of its program and this watch; looked at
    // after the watch is in place, so that no end falls between the look and the watch.
    if (SessionEnded(watch.session))
        EndSession();
    return true;
}

}  // namespace platform
