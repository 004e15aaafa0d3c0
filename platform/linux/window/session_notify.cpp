// Session-change notifications: the session file of this process's session is watched, and a
// change of its ACTIVE flag is posted to the registered windows.
#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <map>

#include "platform/last_error.h"
#include "platform/linux/window/session_events.h"
#include "platform/linux/window/window_state.h"
#include "platform/session.h"
#include "platform/session_table.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// The watch of the session table folder (logind replaces a session file by renaming a new one
// over it, so the folder is watched, not the file).
class SessionWatch {
  public:
    ~SessionWatch() { Stop(); }

    bool Register(HWND hwnd) {
        const std::optional<std::string> name = CurrentSessionName();
        if (!name || SessionFilePath(*name).empty()) {
            SetLastError(ERROR_NOT_FOUND);
            return false;
        }
        if (name != session_ || SessionTableFolder() != folder_) {
            // The process's session moved (a new environment): the old watch means nothing.
            Stop();
            windows_.clear();
        }
        if (!fd_.valid() && !Start(*name))
            return false;
        windows_[hwnd.id] = SessionIsActive(*session_);
        return true;
    }

    void Forget(HWND hwnd) {
        windows_.erase(hwnd.id);
        if (windows_.empty())
            Stop();
    }

  private:
    bool Start(const std::string& name) {
        const std::filesystem::path folder = SessionTableFolder();
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd.valid() || ::inotify_add_watch(fd.get(), folder.c_str(),
                                               IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY) < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        fd_ = std::move(fd);
        session_ = name;
        folder_ = folder;
        owner_ = ::getpid();
        source_ = g_unix_fd_add(fd_.get(), G_IO_IN, OnEvents, this);
        return true;
    }

    void Stop() {
        if (!fd_.valid())
            return;
        if (owner_ == ::getpid())
            g_source_remove(source_);
        fd_.reset();
        session_.reset();
    }

    static gboolean OnEvents(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<SessionWatch*>(data);
        if (detail::SessionFileTouched(fd, self->session_.value_or(std::string())))
            self->Check();
        return G_SOURCE_CONTINUE;
    }

    void Check() {
        const std::optional<bool> active = SessionIsActive(*session_);
        // A session without its file has ended; there is no console change to tell.
        if (!active)
            return;
        for (auto& [id, known] : windows_) {
            if (known && *known != *active)
                window_internal::PostLocal(window_internal::LocalHandle(id), WM_WTSSESSION_CHANGE,
                                           *active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT,
                                           CurrentSessionId());
            known = active;
        }
    }

    UniqueFd fd_;
    unsigned source_ = 0;
    pid_t owner_ = 0;
    std::optional<std::string> session_;
    std::filesystem::path folder_;
    std::map<std::uint32_t, std::optional<bool>> windows_;  // window id -> ACTIVE last seen
};

SessionWatch& Watch() {
    thread_local SessionWatch watch;
    return watch;
}

}  // namespace

namespace window_internal {
void ForgetSessionNotification(HWND hwnd) {
    Watch().Forget(hwnd);
}
}  // namespace window_internal

bool WTSRegisterSessionNotification(HWND hwnd, std::uint32_t flags) {
    if (window_internal::FindLocal(hwnd) == nullptr)
        return false;
    if (flags != NOTIFY_FOR_THIS_SESSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return Watch().Register(hwnd);
}

bool WTSUnRegisterSessionNotification(HWND hwnd) {
    if (window_internal::FindLocal(hwnd) == nullptr)
        return false;
    Watch().Forget(hwnd);
    return true;
}

}  // namespace platform
