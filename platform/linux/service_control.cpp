/*
 * Implements Windows-style service control on Linux, where each service answers one-line requests
 * on a Unix socket named after it and systemd starts it. Exchange connects, sends one
 * newline-ended request and reads one answer line within a single deadline, mapping every failure
 * to a Windows error through SetLastError. QueryServiceState reads "STATE <n>" and treats an
 * inactive service as stopped, and QueryServiceStatusInfo then adds systemd's view of a stopped
 * unit over D-Bus. StartService checks that state before asking systemd to start the unit, and
 * ControlService and ControlServiceEx send "CONTROL" lines that expect "OK <n>" or "ERR <n>".
 */
#include "platform/service_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/control_line.h"
#include "platform/linux/session_unit.h"
#include "platform/linux/socket_io.h"
#include "platform/linux/systemd_bus.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// An answer is a short line; anything longer is not the service speaking.
constexpr std::size_t kMaxAnswerBytes = 256;

using Socket = UniqueFd;

// A service name is one file name in the control socket folder.
bool IsValidServiceName(std::string_view name) {
    // The two-character string_view is needed so the NUL itself is searched for; a plain "/\0"
    // literal would end at the NUL and only '/' would be rejected.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The number after a keyword and one blank: "STATE 4" -> 4.
std::optional<std::uint32_t> NumberAfter(std::string_view line, std::string_view keyword) {
    // The keyword must be a whole word followed by a blank, so "STATEX 4" and a bare "STATE" both
    // give nullopt.
    if (line.size() <= keyword.size() || line.substr(0, keyword.size()) != keyword ||
        line[keyword.size()] != ' ')
        return std::nullopt;
    return detail::ParseControlNumber(line.substr(keyword.size() + 1));
}

std::string UnitName(std::string_view serviceName) {
    return std::string(serviceName) + ".service";
}

// The service's unit file in systemd's unit folders, the administrator's first; nullopt when the
// system does not know the service.
std::optional<std::filesystem::path> UnitFile(std::string_view serviceName) {
    const std::string unit = UnitName(serviceName);
    // Folders are tried in this order and the first regular file wins, so a unit under etc hides
    // one of the same name under run or lib; each folder is taken under SysrootPath.
    for (const char* folder : {"etc/systemd/system", "run/systemd/system", "lib/systemd/system",
                               "usr/lib/systemd/system"}) {
        // The error_code overload means an unreadable folder counts as not found instead of
        // throwing.
        std::error_code ec;
        const std::filesystem::path file = SysrootPath(folder) / unit;
        if (std::filesystem::is_regular_file(file, ec))
            return file;
    }
    return std::nullopt;
}

bool IsInstalled(std::string_view serviceName) {
    return UnitFile(serviceName).has_value();
}

// The unit's object path once systemd has loaded it; empty when it cannot.
std::string LoadedUnitPath(GDBusConnection* bus, std::string_view serviceName) {
    const detail::Variant reply = detail::CallSystemd(
        bus, detail::kManagerPath, detail::kManager, "LoadUnit",
        g_variant_new("(s)", UnitName(serviceName).c_str()), G_VARIANT_TYPE("(o)"));
    if (!reply)
        return {};
    const gchar* path = nullptr;
    // "&o" borrows the string from reply, so it is copied into the returned std::string before
    // reply is released.
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

std::string StringProperty(GDBusConnection* bus, const std::string& unitPath, const char* interface,
                           const char* name) {
    const detail::Variant v = detail::UnitProperty(bus, unitPath.c_str(), interface, name);
    // A missing property or one of another type gives an empty string, which matches none of the
    // values the callers compare against.
    return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)
               ? g_variant_get_string(v.get(), nullptr)
               : std::string();
}

// What systemd knows of a stopped service: a start or stop under way, and how it last ended.
void AddUnitStatus(std::string_view serviceName, SERVICE_STATUS& info) {
    if (!ServicesRunUnderSystemd())
        return;
    const detail::BusConnection bus = detail::ConnectSystemBus();
    if (!bus)
        return;
    const std::string path = LoadedUnitPath(bus.get(), serviceName);
    if (path.empty())
        return;
    const std::string active =
        StringProperty(bus.get(), path, "org.freedesktop.systemd1.Unit", "ActiveState");
    // Any other state leaves dwCurrentState as the caller set it.
    if (active == "activating" || active == "reloading")
        info.dwCurrentState = SERVICE_START_PENDING;
    else if (active == "deactivating")
        info.dwCurrentState = SERVICE_STOP_PENDING;
    const std::string result =
        StringProperty(bus.get(), path, "org.freedesktop.systemd1.Service", "Result");
    const detail::Variant code = detail::UnitProperty(
        bus.get(), path.c_str(), "org.freedesktop.systemd1.Service", "ExecMainStatus");
    // A missing or non-int32 status reads as 0, so an "exit-code" result with no readable status
    // records no exit code.
    const std::int32_t status = code && g_variant_is_of_type(code.get(), G_VARIANT_TYPE_INT32)
                                    ? g_variant_get_int32(code.get())
                                    : 0;
    // Example: Result "exit-code" with ExecMainStatus 3 gives ERROR_SERVICE_SPECIFIC_ERROR with a
    // service-specific code of 3.
    if (result == "exit-code" && status != 0) {
        info.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        info.dwServiceSpecificExitCode = static_cast<std::uint32_t>(status);
    } else if (result == "signal" || result == "core-dump" || result == "watchdog") {
        info.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
}

ErrorCode ConnectError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_SERVICE_DOES_NOT_EXIST;
        case ECONNREFUSED:  // a socket left behind by a service that has ended
            return ERROR_SERVICE_NOT_ACTIVE;
        case EAGAIN:  // the listen queue stayed full for the whole time-out
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
}

// Connects to the service, sends one request line and returns its answer line without the line
// end. nullopt with the last error set when no answer came; a socket that refuses the
// connection (its service is gone) gives ERROR_SERVICE_NOT_ACTIVE.
std::optional<std::string> Exchange(std::string_view serviceName, std::string_view request,
                                    std::chrono::milliseconds timeout) {
    if (!IsValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    const std::string path = ServiceControlSocket(std::string(serviceName)).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof(addr.sun_path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    // size() + 1 copies the terminator as well.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // The deadline is fixed before any socket work, so connecting, sending and reading all share
    // the one timeout.
    const Clock::time_point deadline = Clock::now() + timeout;
    Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    // Bounds the wait for a place in a full listen queue and the send; zero would mean no limit.
    const auto micros = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1);
    // Example: a 1500 ms timeout gives micros 1500000, so tv_sec 1 and tv_usec 500000; the
    // setsockopt result is not checked.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A stopped service removes its socket: an installed one without it is not running.
        const int err = errno;
        // ENOENT for a service with a unit file means a stopped service, while ENOENT without one
        // means an unknown service.
        const bool stopped = err == ENOENT && IsInstalled(serviceName);
        SetLastError(stopped ? ERROR_SERVICE_NOT_ACTIVE : ConnectError(err));
        return std::nullopt;
    }

    const std::string line = std::string(request) + "\n";
    if (!detail::SendAll(sock.get(), reinterpret_cast<const std::uint8_t*>(line.data()),
                         line.size())) {
        // With SO_SNDTIMEO set, EAGAIN from the send means the time-out ran out.
        SetLastError(errno == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ErrorFromErrno(errno));
        return std::nullopt;
    }

    std::string answer;
    for (;;) {
        // Only the text before the first newline is kept; any bytes after it are dropped.
        const std::size_t end = answer.find('\n');
        if (end != std::string::npos) {
            answer.resize(end);
            SetLastError(ERROR_SUCCESS);
            return answer;
        }
        // recv is limited to the room left below kMaxAnswerBytes, so answer never grows past 256
        // bytes and a full buffer without a newline is rejected.
        if (answer.size() >= kMaxAnswerBytes) {
            SetLastError(ERROR_INVALID_DATA);
            return std::nullopt;
        }
        // Rounding up keeps 0.4 ms left from becoming 0, which would report a time-out while time
        // remained.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return std::nullopt;
        }
        pollfd pfd{sock.get(), POLLIN, 0};
        // After EINTR the loop recomputes the remaining time, so interrupted waits never stretch
        // the deadline.
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            SetLastErrorFromErrno();
            return std::nullopt;
        }
        if (ready == 0)
            continue;  // the deadline check above ends the wait
        char buffer[kMaxAnswerBytes];
        const ssize_t n = ::recv(sock.get(), buffer, kMaxAnswerBytes - answer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastError(errno == ECONNRESET ? ERROR_BROKEN_PIPE : ErrorFromErrno(errno));
            return std::nullopt;
        }
        // The peer closed the connection before sending a complete line.
        if (n == 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// "ERR <n>": the service refused with a Windows error number; zero would report no failure and
// any other answer is not the protocol. Returns false for the caller to pass on.
bool SetServiceError(std::string_view answer) {
    // Example: "ERR 5" sets error 5, while "ERR 0" or "BUSY" sets ERROR_INVALID_DATA.
    const auto error = NumberAfter(answer, "ERR");
    SetLastError(error && *error != ERROR_SUCCESS ? *error : ERROR_INVALID_DATA);
    return false;
}

}  // namespace

std::optional<std::uint32_t> QueryServiceState(std::string_view serviceName,
                                               std::chrono::milliseconds timeout) {
    const auto answer = Exchange(serviceName, "QUERY", timeout);
    if (!answer) {
        // ERROR_SERVICE_NOT_ACTIVE (a refused connection, or a missing socket of an installed
        // service) is a valid answer meaning stopped, so it is turned into success.
        if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
            return std::nullopt;
        SetLastError(ERROR_SUCCESS);
        return SERVICE_STOPPED;
    }
    const auto state = NumberAfter(*answer, "STATE");
    if (!state) {
        SetServiceError(*answer);
        return std::nullopt;
    }
    // A number outside SERVICE_STOPPED..SERVICE_PAUSED is not a known service state.
    if (*state < SERVICE_STOPPED || *state > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return state;
}

std::optional<SERVICE_STATUS> QueryServiceStatusInfo(std::string_view serviceName,
                                                     std::chrono::milliseconds timeout) {
    const auto state = QueryServiceState(serviceName, timeout);
    if (!state)
        return std::nullopt;
    SERVICE_STATUS info;
    info.dwCurrentState = *state;
    if (*state == SERVICE_STOPPED) {
        // The systemd lookup is best effort: AddUnitStatus reports nothing and leaves info
        // unchanged when it fails, and keep holds the last error across it.
        const LastErrorGuard keep;
        AddUnitStatus(serviceName, info);
    }
    return info;
}

bool StartService(std::string_view serviceName) {
    // The query comes first so that a running service gives ERROR_SERVICE_ALREADY_RUNNING; a
    // missing socket for an unknown service already fails here with ERROR_SERVICE_DOES_NOT_EXIST.
    const auto state = QueryServiceState(serviceName);
    if (!state)
        return false;
    if (*state != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return false;
    }
    // A refused leftover socket reads as stopped even without a unit file, so installation is
    // checked separately.
    if (!IsInstalled(serviceName)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return false;
    }
    if (!ServicesRunUnderSystemd()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    const detail::BusConnection bus = detail::ConnectSystemBus();
    if (!bus) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    detail::GErrorPtr error;
    // "replace" is the systemd job mode that lets this start replace a conflicting queued job for
    // the unit.
    const detail::Variant job =
        detail::CallSystemd(bus.get(), detail::kManagerPath, detail::kManager, "StartUnit",
                            g_variant_new("(ss)", UnitName(serviceName).c_str(), "replace"),
                            G_VARIANT_TYPE("(o)"), &error);
    if (job) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    // The D-Bus error name from systemd chooses the Windows error; any name not listed maps to
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
    const std::string remote = detail::RemoteErrorName(error.get());
    if (remote == "org.freedesktop.DBus.Error.AccessDenied" ||
        remote == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        SetLastError(ERROR_ACCESS_DENIED);
    else if (remote == "org.freedesktop.systemd1.UnitMasked")
        SetLastError(ERROR_SERVICE_DISABLED);
    else if (remote == "org.freedesktop.systemd1.NoSuchUnit" ||
             remote == "org.freedesktop.systemd1.LoadFailed")
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    else
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return false;
}

bool ServicesRunUnderSystemd() {
    return detail::SessionsBelongToSystemd();
}

std::optional<std::string> ServiceCommandLine(std::string_view serviceName) {
    if (!IsValidServiceName(serviceName))
        return std::nullopt;
    const auto file = UnitFile(serviceName);
    if (!file)
        return std::nullopt;
    // Each matching line overwrites command, so the last ExecStart= line wins, and a key with
    // leading blanks is not matched because rfind(kKey, 0) only tests the line start.
    std::ifstream in(*file);
    std::string line;
    std::string command;
    while (std::getline(in, line)) {
        constexpr std::string_view kKey = "ExecStart=";
        if (line.rfind(kKey, 0) == 0)
            command = line.substr(kKey.size());
    }
    // Prefixes such as "-" or "!" are systemd's, not the command's.
    const auto start = command.find_first_not_of("-@:+!");
    // Example: "ExecStart=-/usr/bin/foo --x" gives "/usr/bin/foo --x"; a unit file with no
    // ExecStart gives an empty string rather than nullopt.
    return start == std::string::npos ? std::string() : command.substr(start);
}

bool ControlService(std::string_view serviceName, std::uint32_t control,
                    std::chrono::milliseconds timeout) {
    // Example: control 1 sends "CONTROL 1".
    const auto answer = Exchange(serviceName, "CONTROL " + std::to_string(control), timeout);
    if (!answer)
        return false;
    // The number after "OK" is required but discarded here.
    if (NumberAfter(*answer, "OK"))
        return true;  // Exchange left ERROR_SUCCESS
    return SetServiceError(*answer);
}

std::optional<std::uint32_t> ControlServiceEx(std::string_view serviceName, std::uint32_t control,
                                              std::uint32_t eventType, std::uint32_t data,
                                              std::chrono::milliseconds timeout) {
    // Example: control 11, event 2 and data 7 send "CONTROL 11 2 7", and an answer of "OK 0"
    // returns 0.
    const auto answer = Exchange(serviceName,
                                 "CONTROL " + std::to_string(control) + " " +
                                     std::to_string(eventType) + " " + std::to_string(data),
                                 timeout);
    if (!answer)
        return std::nullopt;
    if (const auto result = NumberAfter(*answer, "OK"))
        return result;
    SetServiceError(*answer);
    return std::nullopt;
}

}  // namespace platform
