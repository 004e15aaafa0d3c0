/*
 * Feeds the service dispatcher its session and resume events and reports the service's state
 * outward. SessionWatch fills a map of user sessions from the session table folder when it is
 * built. After poll marks its inotify descriptor readable, Read drains the events and Look
 * compares each named file with that map to report logons and logoffs. ResumeWatch runs a GLib
 * loop on its own thread and turns logind's resume signal into an eventfd count that its Read
 * consumes. The notify functions send sd_notify datagrams to NOTIFY_SOCKET.
 */
#include "platform/linux/service_sources.h"

#include <gio/gio.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/gobject_ptr.h"
#include "platform/session.h"
#include "platform/session_table.h"

namespace platform::detail {
namespace {

// The session's CLASS; empty when the file is gone or names none.
std::string SessionClass(const std::string& name) {
    // A missing or unreadable file gives nullopt, which StateField turns into an empty string.
    return StateField(ReadStateFile(SessionFilePath(name)), "CLASS");
}

}  // namespace

// The watch is added before the folder is listed, so a session created during the listing is not
// lost; if it is both listed and later evented, Look finds it known and reports nothing.
SessionWatch::SessionWatch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    const auto folder = SessionTableFolder();
    if (fd_.get() < 0 ||
        ::inotify_add_watch(fd_.get(), folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0)
        return;  // no table: no session events
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsSessionName(name) && SessionClass(name) == "user")
            userSessions_.emplace(name, SessionIdFromName(name));
    }
}

// A logon is reported only for a session first seen with CLASS=user, and a logoff only for one
// already in the map, so other classes produce neither; a rewrite of a known, present file reports
// nothing.
void SessionWatch::Look(const std::string& name, std::vector<SessionChange>& changes) {
    const bool known = userSessions_.count(name) != 0;
    // A file that no longer reads as a state file, such as one grown past the size limit, counts
    // as gone.
    const bool present = ReadStateFile(SessionFilePath(name)).has_value();
    if (!known && present && SessionClass(name) == "user") {
        const std::uint32_t id = SessionIdFromName(name);
        userSessions_.emplace(name, id);
        changes.push_back({true, id});
    } else if (known && !present) {
        changes.push_back({false, userSessions_[name]});
        userSessions_.erase(name);
    }
}

std::vector<SessionChange> SessionWatch::Read() {
    std::vector<SessionChange> changes;
    // Aligned so each header can be read in place; one read may return several events.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so this drains every queued event and stops on EAGAIN;
        // an invalid descriptor fails at once and yields no changes.
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is a header followed by len bytes of name padded with nulls; an event
            // with no name is about the watched folder itself.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const std::string name(event->name);
            if (IsSessionName(name))
                Look(name, changes);
        }
    }
    return changes;
}

// The bus connection lives on a thread of its own that sleeps in GLib's poll until a signal
// arrives; the dispatcher learns of a resume through an eventfd.
struct ResumeWatch::Bus {
    UniqueFd event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    detail::GObjectPtr<GDBusConnection> connection;
    guint subscription = 0;
    std::thread thread;

    // Runs on the bus thread; only a well-formed false argument, the resume, bumps the eventfd,
    // while a payload of another type leaves sleeping TRUE.
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        gboolean sleeping = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) {
            const std::uint64_t one = 1;
            (void)!::write(static_cast<Bus*>(self)->event.get(), &one, sizeof one);
        }
    }
};

// Without a system bus, bus_ stays null and fd() is -1, which poll ignores.
ResumeWatch::ResumeWatch() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (connection == nullptr) {
        g_clear_error(&error);
        return;
    }
    bus_ = std::make_unique<Bus>();
    bus_->connection.reset(connection);
    bus_->context = g_main_context_new();
    bus_->loop = g_main_loop_new(bus_->context, FALSE);
    // Subscribing while the new context is the thread default makes GDBus deliver OnSignal on that
    // context; popping it leaves this thread's default unchanged.
    g_main_context_push_thread_default(bus_->context);
    bus_->subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::OnSignal, bus_.get(),
        nullptr);
    g_main_context_pop_thread_default(bus_->context);
    Bus* bus = bus_.get();
    // The raw pointer stays valid because the destructor joins this thread before bus_ is freed.
    bus_->thread = std::thread([bus] {
        g_main_context_push_thread_default(bus->context);
        g_main_loop_run(bus->loop);
        g_main_context_pop_thread_default(bus->context);
    });
}

ResumeWatch::~ResumeWatch() {
    if (!bus_)
        return;
    // The loop is stopped and the thread joined before unsubscribing, so no callback runs during
    // the teardown that follows.
    g_main_loop_quit(bus_->loop);
    bus_->thread.join();
    g_dbus_connection_signal_unsubscribe(bus_->connection.get(), bus_->subscription);
    g_main_loop_unref(bus_->loop);
    g_main_context_unref(bus_->context);
}

int ResumeWatch::fd() const {
    return bus_ ? bus_->event.get() : -1;
}

bool ResumeWatch::Read() {
    std::uint64_t count = 0;
    // Reading resets the eventfd counter, so several resumes since the last read count as one;
    // false when there is no bus or nothing is pending.
    return bus_ && ::read(bus_->event.get(), &count, sizeof count) == sizeof count;
}

void NotifyServiceManagerText(const std::string& text) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    // Only an absolute path or an '@' name is used; anything else is ignored.
    if (socketName == nullptr || (socketName[0] != '/' && socketName[0] != '@'))
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    if (length >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, socketName, length);
    // The address length below counts exactly the name bytes, as an abstract name needs.
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0';  // an abstract socket
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return;
    (void)!::sendto(fd.get(), text.data(), text.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&addr),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
}

void NotifyServiceManager(const SERVICE_STATUS& status) {
    // A state not listed here sends nothing; a stop with exit codes 1 and 2 reports "Stopped:
    // initialization failed (exit codes 1, 2)".
    switch (status.dwCurrentState) {
        case SERVICE_START_PENDING:
            NotifyServiceManagerText("STATUS=Starting");
            break;
        case SERVICE_RUNNING:
            NotifyServiceManagerText("READY=1\nSTATUS=Running: starts the client at each logon");
            break;
        case SERVICE_PAUSED:
            NotifyServiceManagerText("STATUS=Paused (logons are still served)");
            break;
        case SERVICE_STOP_PENDING:
            NotifyServiceManagerText("STOPPING=1\nSTATUS=Stopping");
            break;
        case SERVICE_STOPPED:
            NotifyServiceManagerText(status.dwWin32ExitCode == 0
                                         ? std::string("STATUS=Stopped")
                                         : "STATUS=Stopped: initialization failed (exit codes " +
                                               std::to_string(status.dwWin32ExitCode) + ", " +
                                               std::to_string(status.dwServiceSpecificExitCode) +
                                               ")");
            break;
        default:
            break;
    }
}

}  // namespace platform::detail
