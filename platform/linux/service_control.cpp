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
#include <string>

#include "platform/linux/control_line.h"
#include "platform/linux/socket_io.h"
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
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The number after a keyword and one blank: "STATE 4" -> 4.
std::optional<std::uint32_t> NumberAfter(std::string_view line, std::string_view keyword) {
    if (line.size() <= keyword.size() || line.substr(0, keyword.size()) != keyword ||
        line[keyword.size()] != ' ')
        return std::nullopt;
    return detail::ParseControlNumber(line.substr(keyword.size() + 1));
}

// Whether the system knows the service: its unit is in one of systemd's unit folders.
bool IsInstalled(std::string_view serviceName) {
    const std::string unit = std::string(serviceName) + ".service";
    for (const char* folder :
         {"etc/systemd/system", "lib/systemd/system", "usr/lib/systemd/system"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(SysrootPath(folder) / unit, ec))
            return true;
    }
    return false;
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
    if (path.size() >= sizeof(addr.sun_path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const Clock::time_point deadline = Clock::now() + timeout;
    Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
    }
    // Bounds the wait for a place in a full listen queue and the send; zero would mean no limit.
    const auto micros = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A stopped service removes its socket: an installed one without it is not running.
        const int err = errno;
        const bool stopped = err == ENOENT && IsInstalled(serviceName);
        SetLastError(stopped ? ERROR_SERVICE_NOT_ACTIVE : ConnectError(err));
        return std::nullopt;
    }

    const std::string line = std::string(request) + "\n";
    if (!detail::SendAll(sock.get(), reinterpret_cast<const std::uint8_t*>(line.data()),
                         line.size())) {
        SetLastError(errno == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ErrorFromErrno(errno));
        return std::nullopt;
    }

    std::string answer;
    for (;;) {
        const std::size_t end = answer.find('\n');
        if (end != std::string::npos) {
            answer.resize(end);
            SetLastError(ERROR_SUCCESS);
            return answer;
        }
        if (answer.size() >= kMaxAnswerBytes) {
            SetLastError(ERROR_INVALID_DATA);
            return std::nullopt;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return std::nullopt;
        }
        pollfd pfd{sock.get(), POLLIN, 0};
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
    const auto error = NumberAfter(answer, "ERR");
    SetLastError(error && *error != ERROR_SUCCESS ? *error : ERROR_INVALID_DATA);
    return false;
}

}  // namespace

std::optional<std::uint32_t> QueryServiceState(std::string_view serviceName,
                                               std::chrono::milliseconds timeout) {
    const auto answer = Exchange(serviceName, "QUERY", timeout);
    if (!answer) {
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
    if (*state < SERVICE_STOPPED || *state > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return state;
}

bool ControlService(std::string_view serviceName, std::uint32_t control,
                    std::chrono::milliseconds timeout) {
    const auto answer = Exchange(serviceName, "CONTROL " + std::to_string(control), timeout);
    if (!answer)
        return false;
    if (NumberAfter(*answer, "OK"))
        return true;  // Exchange left ERROR_SUCCESS
    return SetServiceError(*answer);
}

std::optional<std::uint32_t> ControlServiceEx(std::string_view serviceName, std::uint32_t control,
                                              std::uint32_t eventType, std::uint32_t data,
                                              std::chrono::milliseconds timeout) {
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
