#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/control_request.h"
#include "platform/linux/accept_back_off.h"
#include "platform/linux/peer_share.h"
#include "platform/linux/service_sources.h"
#include "platform/paths.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A request is one short line; a peer gets a moment to send it. Each user but root holds a few
// of the connections open at once, and root has its own, so that no user who keeps connections
// open can keep the administrator or the other users from being answered.
constexpr std::size_t kMaxRequestBytes = 128;
constexpr detail::PeerLimits kConnectionLimits{4, 16, 8};
constexpr std::size_t kMaxConnections = kConnectionLimits.allUsers + kConnectionLimits.root;
constexpr std::chrono::milliseconds kRequestTime{2000};
constexpr std::uint32_t kStatusHandle = 1;

struct Connection {
    UniqueFd fd;
    std::uint32_t uid = 0xFFFFFFFF;
    std::string buffer;
    Clock::time_point deadline;
};

// The one running service of the process.
struct ServiceState {
    std::mutex mutex;
    std::string name;
    HandlerEx handler;
    SERVICE_STATUS status;
    bool registered = false;
    bool running = false;
};

ServiceState& State() {
    static ServiceState state;
    return state;
}

bool UnderServiceManager() {
    const char* notify = std::getenv("NOTIFY_SOCKET");
    const char* flag = std::getenv("ORVANTA_SERVICE");
    return (notify != nullptr && *notify != '\0') ||
           (flag != nullptr && std::strcmp(flag, "1") == 0);
}

// Hands a control to the handler unless the service cannot take one now; the answer line.
std::string Dispatch(std::uint32_t control, std::uint32_t eventType, std::uint32_t data) {
    HandlerEx handler;
    {
        ServiceState& s = State();
        std::lock_guard lock(s.mutex);
        if (!s.registered || s.status.dwCurrentState == SERVICE_STOPPED)
            return "ERR " + std::to_string(ERROR_SERVICE_NOT_ACTIVE);
        if (s.status.dwCurrentState == SERVICE_START_PENDING ||
            s.status.dwCurrentState == SERVICE_STOP_PENDING)
            return "ERR " + std::to_string(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        handler = s.handler;
    }
    return "OK " + std::to_string(handler(control, eventType, data));
}

std::string Answer(std::string_view line, std::uint32_t peerUid) {
    const auto request = ParseControlRequest(line);
    if (!request)
        return "ERR " + std::to_string(ERROR_INVALID_PARAMETER);
    if (request->query) {
        ServiceState& s = State();
        std::lock_guard lock(s.mutex);
        return "STATE " + std::to_string(s.status.dwCurrentState);
    }
    if (!MayControl(peerUid, request->control))
        return "ERR " + std::to_string(ERROR_ACCESS_DENIED);
    return Dispatch(request->control, request->eventType, request->data);
}

// The lock beside the control socket that one running service holds for its whole life, so a
// second start can tell that the socket it finds is served and leave it alone.
UniqueFd LockInstance(const std::filesystem::path& socketPath) {
    if (!EnsureFolder(socketPath.parent_path(), 0755)) {
        SetLastErrorFromErrno();
        return UniqueFd();
    }
    std::filesystem::path lockPath = socketPath;
    lockPath.replace_extension(".lock");
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        SetLastErrorFromErrno();
        return UniqueFd();
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : ErrorFromErrno(errno));
        return UniqueFd();
    }
    return fd;
}

// Removes the control socket when it is still the file this process bound.
void RemoveOwnSocket(const std::filesystem::path& path, const struct stat& bound) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode) &&
        bound.st_ino == named.st_ino && bound.st_dev == named.st_dev)
        ::unlink(path.c_str());
}

UniqueFd ListenOn(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof(addr.sun_path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return UniqueFd();
    }
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    // The folder is there: the instance lock beside the socket made it. Only a socket left
    // behind by an earlier run is replaced, never another kind of file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Every local user may connect; what each may ask is checked by the peer's user.
    if (fd.get() < 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), 16) != 0) {
        SetLastErrorFromErrno();
        return UniqueFd();
    }
    return fd;
}

// Why the control socket stopped accepting, on the service's standard error (the journal): at
// once the first time, then at most once a minute with the number of failures in between.
void TellAcceptFailure(int error) {
    static Clock::time_point lastTold;
    static bool told = false;
    static std::uint64_t held = 0;
    const auto now = Clock::now();
    if (told && now - lastTold < std::chrono::minutes(1)) {
        ++held;
        return;
    }
    std::string name;
    {
        std::lock_guard lock(State().mutex);
        name = State().name;
    }
    std::string line = name + " control socket: " + detail::AcceptBackOffNotice(error);
    if (held > 0)
        line += " (" + std::to_string(held) + " more failures since the last line)";
    std::fprintf(stderr, "%s\n", line.c_str());
    told = true;
    lastTold = now;
    held = 0;
}

void Accept(int listenFd, std::vector<Connection>& connections, detail::PeerShare& shares) {
    for (;;) {
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.get() < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (!detail::AcceptNeedsBackOff(error))
                continue;  // the peer gave up before it was accepted
            // The open connections are watched meanwhile: one that speaks is served, and so
            // frees its descriptor, without waiting out the pause.
            TellAcceptFailure(error);
            std::array<pollfd, kMaxConnections> open{};
            std::size_t watched = 0;
            for (const auto& c : connections)
                if (watched < open.size())
                    open[watched++] = {c.fd.get(), POLLIN, 0};
            detail::PauseAccepting(std::span(open.data(), watched));
            return;
        }
        // Closed at once: the peer's user has its share open already.
        const auto uid = detail::PeerUid(fd.get());
        if (!uid || shares.Take(*uid))
            continue;
        connections.push_back({std::move(fd), *uid, {}, Clock::now() + kRequestTime});
    }
}

// Reads what the peer sent; true when the connection is done with (answered or dropped).
bool Serve(Connection& c) {
    char buffer[kMaxRequestBytes];
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (n <= 0)
        return true;
    c.buffer.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = c.buffer.find('\n');
    if (end == std::string::npos)
        return c.buffer.size() >= kMaxRequestBytes;
    const std::string answer = Answer(std::string_view(c.buffer).substr(0, end), c.uid) + "\n";
    (void)!::send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    return true;
}

int PollTimeout(const std::vector<Connection>& connections) {
    if (connections.empty())
        return -1;
    auto first = connections.front().deadline;
    for (const auto& c : connections)
        first = std::min(first, c.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool MayControl(std::uint32_t peerUid, std::uint32_t control) {
    return peerUid == 0 || control == SERVICE_CONTROL_INTERROGATE ||
           (control >= 128 && control <= 255);
}

bool StartServiceCtrlDispatcher(std::string_view serviceName, const ServiceMainFunction& main) {
    if (!UnderServiceManager()) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    {
        ServiceState& s = State();
        std::lock_guard lock(s.mutex);
        if (s.running) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        s.name = std::string(serviceName);
        s.running = true;
    }
    // SIGTERM is the manager's stop; it is read as a control, on this thread, from now on. The
    // main thread and every thread it makes inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    UniqueFd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    const auto socketPath = ServiceControlSocket(std::string(serviceName));
    // A second instance must never take the running one's socket over.
    UniqueFd instance = LockInstance(socketPath);
    UniqueFd listener = instance.valid() ? ListenOn(socketPath) : UniqueFd();
    UniqueFd mainDone(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (signals.get() < 0 || listener.get() < 0 || mainDone.get() < 0) {
        const ErrorCode error =
            signals.get() < 0 || mainDone.get() < 0 ? ErrorFromErrno(errno) : GetLastError();
        std::lock_guard lock(State().mutex);
        State().running = false;
        SetLastError(error);
        return false;
    }
    // The socket's file as bound (a descriptor's own fstat names the socket, not the file).
    struct stat bound {};
    ::lstat(socketPath.c_str(), &bound);
    detail::SessionWatch sessions;
    detail::ResumeWatch resume;

    std::thread mainThread([&] {
        main();
        const std::uint64_t one = 1;
        (void)!::write(mainDone.get(), &one, sizeof one);
    });

    std::vector<Connection> connections;
    detail::PeerShare shares(kConnectionLimits);
    for (bool done = false; !done;) {
        std::vector<pollfd> fds = {{mainDone.get(), POLLIN, 0},
                                   {signals.get(), POLLIN, 0},
                                   {listener.get(), POLLIN, 0},
                                   {sessions.fd(), POLLIN, 0},
                                   {resume.fd(), POLLIN, 0}};
        for (const auto& c : connections)
            fds.push_back({c.fd.get(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), PollTimeout(connections));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            done = true;
        if (fds[1].revents != 0) {
            signalfd_siginfo info{};
            while (::read(signals.get(), &info, sizeof info) == sizeof info)
                Dispatch(SERVICE_CONTROL_STOP, 0, 0);
        }
        if (fds[3].revents != 0) {
            for (const auto& change : sessions.Read())
                Dispatch(SERVICE_CONTROL_SESSIONCHANGE,
                         change.logon ? WTS_SESSION_LOGON : WTS_SESSION_LOGOFF, change.sessionId);
        }
        if (fds[4].revents != 0 && resume.Read())
            Dispatch(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, 0);
        // Requests of connections that were open before this wake-up, then new ones.
        const auto now = Clock::now();
        std::vector<Connection> open;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const bool finished = (fds[5 + i].revents != 0 && Serve(connections[i])) ||
                                  now >= connections[i].deadline;
            if (finished)
                shares.Give(connections[i].uid);
            else
                open.push_back(std::move(connections[i]));
        }
        connections = std::move(open);
        if (fds[2].revents != 0)
            Accept(listener.get(), connections, shares);
    }
    mainThread.join();
    // A stopped service leaves nothing to connect to; the controlling side tells a stopped
    // service from a missing one by its unit.
    RemoveOwnSocket(socketPath, bound);
    {
        ServiceState& s = State();
        std::lock_guard lock(s.mutex);
        s.running = false;
        s.registered = false;
        s.handler = nullptr;
    }
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::uint32_t RegisterServiceCtrlHandlerEx(std::string_view serviceName, HandlerEx handler) {
    ServiceState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.running || serviceName != s.name || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    s.handler = std::move(handler);
    s.registered = true;
    return kStatusHandle;
}

bool SetServiceStatus(std::uint32_t statusHandle, const SERVICE_STATUS& status) {
    ServiceState& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (statusHandle != kStatusHandle || !s.registered) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        s.status = status;
    }
    detail::NotifyServiceManager(status);
    return true;
}

void ReportServiceActivity(std::string_view text) {
    detail::NotifyServiceManagerText("STATUS=" + std::string(text));
}

void ReportDaemonReady(std::string_view status) {
    detail::NotifyServiceManagerText("READY=1\nSTATUS=" + std::string(status));
}

}  // namespace platform
