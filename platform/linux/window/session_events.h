#pragma once
// Reading a session-table watch: both the session-change notifications and the session's end
// only need to know whether their session's file was touched.
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <string>

namespace platform::detail {

// Reads every pending event of an inotify descriptor on the session folder; true when one
// names the session's file or events were lost (then anything may have changed).
inline bool SessionFileTouched(int fd, const std::string& session) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool touched = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && session == event->name))
                touched = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return touched;
}

}  // namespace platform::detail
