#include "platform/linux/session_unit.h"

#include <gio/gio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/last_error.h"
#include "platform/linux/systemd_bus.h"
#include "platform/paths.h"

namespace platform::detail {
namespace {

// A start job waits for the program's exec; systemd itself gives up on a unit much later.
constexpr std::chrono::seconds kStartLimit{30};

using Connection = BusConnection;
using Error = GErrorPtr;
using Context = std::unique_ptr<GMainContext, GDeleter<GMainContext, g_main_context_unref>>;

// Unit names take letters, digits and ":-_.\"; anything else of a session name is dropped.
std::string UnitPart(const std::string& text) {
    std::string out;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out += c;
    return out;
}

std::string UniqueUnitName(const SessionUser& user, const std::filesystem::path& program) {
    static std::atomic<unsigned> counter{0};
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%d-%u", static_cast<int>(::getpid()), ++counter);
    return "orvanta-" + UnitPart(program.filename().string()) + "-session" +
           UnitPart(user.sessionName) + tail + ".service";
}

GVariant* Strings(const std::vector<std::string>& strings) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& s : strings)
        g_variant_builder_add(&builder, "s", s.c_str());
    return g_variant_builder_end(&builder);
}

GVariant* Properties(const SessionUser& user, const std::filesystem::path& program,
                     const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     const std::filesystem::path& workingFolder) {
    const std::string scope = "session-" + user.sessionName + ".scope";
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a(sv)"));
    const std::string description =
        "Orvanta " + program.filename().string() + " in session " + user.sessionName;
    g_variant_builder_add(&props, "(sv)", "Description", g_variant_new_string(description.c_str()));
    // "exec": the start job ends once the program runs, so a failed exec fails the start.
    g_variant_builder_add(&props, "(sv)", "Type", g_variant_new_string("exec"));
    GVariantBuilder exec;
    g_variant_builder_init(&exec, G_VARIANT_TYPE("a(sasb)"));
    g_variant_builder_add(&exec, "(s@asb)", program.c_str(), Strings(argv), FALSE);
    g_variant_builder_add(&props, "(sv)", "ExecStart", g_variant_builder_end(&exec));
    g_variant_builder_add(&props, "(sv)", "User",
                          g_variant_new_string(std::to_string(user.uid).c_str()));
    g_variant_builder_add(&props, "(sv)", "Group",
                          g_variant_new_string(std::to_string(user.gid).c_str()));
    g_variant_builder_add(&props, "(sv)", "Environment", Strings(environment));
    g_variant_builder_add(&props, "(sv)", "WorkingDirectory",
                          g_variant_new_string(workingFolder.c_str()));
    const std::string slice = "user-" + std::to_string(user.uid) + ".slice";
    g_variant_builder_add(&props, "(sv)", "Slice", g_variant_new_string(slice.c_str()));
    // Ends with the session, as a program of the session does; starts once the user's manager
    // (and with it the session bus) is up when it is starting with the session.
    g_variant_builder_add(&props, "(sv)", "BindsTo", Strings({scope}));
    const std::string manager = "user@" + std::to_string(user.uid) + ".service";
    g_variant_builder_add(&props, "(sv)", "After", Strings({scope, manager}));
    // The end of the session reaches the program alone: it still reads its page to keep what the
    // user did, and its page's processes (the browser's) go only once it has ended.
    g_variant_builder_add(&props, "(sv)", "KillMode", g_variant_new_string("mixed"));
    g_variant_builder_add(&props, "(sv)", "CollectMode",
                          g_variant_new_string("inactive-or-failed"));
    g_variant_builder_add(&props, "(sv)", "TimeoutStopUSec", g_variant_new_uint64(15000000));
    return g_variant_builder_end(&props);
}

struct JobWatch {
    std::string job;     // the start job's object path once known
    std::string result;  // its result once it was removed
    std::vector<std::pair<std::string, std::string>> removed;  // jobs removed before it was known

    static void OnJobRemoved(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<JobWatch*>(data);
        guint32 id = 0;
        const gchar* job = nullptr;
        const gchar* unit = nullptr;
        const gchar* result = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)")))
            return;
        g_variant_get(parameters, "(u&o&s&s)", &id, &job, &unit, &result);
        self->removed.emplace_back(job, result);
    }

    bool Done() {
        for (const auto& [path, outcome] : removed)
            if (path == job)
                result = outcome;
        return !result.empty();
    }
};

ErrorCode ErrorOfBus(const GError* error) {
    const std::string remote = RemoteErrorName(error);
    if (remote == "org.freedesktop.DBus.Error.AccessDenied" ||
        remote == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return ERROR_ACCESS_DENIED;
    if (remote == "org.freedesktop.systemd1.NoSuchUnit")
        return ERROR_NO_TOKEN;  // the session's scope is gone: the session ended
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
}

// The unit's main process, or 0 when the unit is gone or its program has ended.
int MainPid(GDBusConnection* bus, const std::string& unit) {
    const Variant reply = CallSystemd(bus, kManagerPath, kManager, "GetUnit",
                                      g_variant_new("(s)", unit.c_str()), G_VARIANT_TYPE("(o)"));
    if (!reply)
        return 0;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    const Variant value = UnitProperty(bus, path, "org.freedesktop.systemd1.Service", "MainPID");
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)
               ? static_cast<int>(g_variant_get_uint32(value.get()))
               : 0;
}

}  // namespace

bool SessionsBelongToSystemd() {
    std::error_code ec;
    return Sysroot() == "/" && std::filesystem::is_directory("/run/systemd/system", ec);
}

Result<ProcessHandle> StartInSessionUnit(const SessionUser& user,
                                         const std::filesystem::path& program,
                                         const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment,
                                         const std::filesystem::path& workingFolder) {
    const Connection bus = ConnectSystemBus();
    if (!bus)
        return Failure{ERROR_FAILED_SERVICE_CONTROLLER_CONNECT};

    Context context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    JobWatch watch;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kSystemd, kManager, "JobRemoved", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &JobWatch::OnJobRemoved, &watch, nullptr);
    g_main_context_pop_thread_default(context.get());
    // The manager sends its job signals only to clients that asked for them.
    CallSystemd(bus.get(), kManagerPath, kManager, "Subscribe", nullptr, nullptr);

    const std::string unit = UniqueUnitName(user, program);
    Error error;
    const Variant reply =
        CallSystemd(bus.get(), kManagerPath, kManager, "StartTransientUnit",
                    g_variant_new("(ss@a(sv)@a(sa(sv)))", unit.c_str(), "fail",
                                  Properties(user, program, argv, environment, workingFolder),
                                  g_variant_new_array(G_VARIANT_TYPE("(sa(sv))"), nullptr, 0)),
                    G_VARIANT_TYPE("(o)"), &error);
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        return Failure{ErrorOfBus(error.get())};
    }
    const gchar* job = nullptr;
    g_variant_get(reply.get(), "(&o)", &job);
    watch.job = job;
    // A tick wakes the loop now and then, so the time limit is looked at even if nothing comes.
    GSource* tick = g_timeout_source_new(200);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context.get());
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (!watch.Done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    // Callbacks still queued for the subscription run now, while the watch is still there.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    if (watch.result != "done")
        return Failure{watch.result.empty() ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED};
    const int pid = MainPid(bus.get(), unit);
    // A program that already ended counts as started and ended (no descriptor to wait on).
    const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    return ProcessHandle(pid, pidfd);
}

}  // namespace platform::detail
