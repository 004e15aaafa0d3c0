#include "platform/linux/window/endpoint.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "platform/linux/window/window_state.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/unique_fd.h"

namespace platform::window_internal {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDatagramSize = 20;  // u32 message, u64 wParam, i64 lParam

using Fd = UniqueFd;

// A socket address for a path; sun_path holds 108 bytes, so a longer path is reached through a
// descriptor of its folder.
class UnixAddress {
  public:
    explicit UnixAddress(const fs::path& path) {
        std::string text = path.string();
        if (text.size() >= sizeof(addr_.sun_path)) {
            folder_ = std::make_unique<Fd>(
                ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (folder_->get() < 0)
                return;
            text =
                "/proc/self/fd/" + std::to_string(folder_->get()) + "/" + path.filename().string();
            if (text.size() >= sizeof(addr_.sun_path))
                return;
        }
        addr_.sun_family = AF_UNIX;
        std::memcpy(addr_.sun_path, text.c_str(), text.size() + 1);
        size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    }
    bool valid() const { return size_ != 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return size_; }

  private:
    sockaddr_un addr_{};
    socklen_t size_ = 0;
    std::unique_ptr<Fd> folder_;
};

fs::path EndpointFolder() {
    return SessionRuntimeFolder(CurrentSessionId()) / "windows";
}

std::string EndpointName(std::uint32_t pid, std::uint32_t id) {
    return std::to_string(pid) + "-" + std::to_string(id);
}

// "<pid>-<n>" at the start of a file name of the folder.
std::optional<HWND> ParseEndpointName(std::string_view name) {
    HWND hwnd;
    const char* end = name.data() + name.size();
    auto [afterPid, e1] = std::from_chars(name.data(), end, hwnd.pid);
    if (e1 != std::errc() || afterPid == end || *afterPid != '-')
        return std::nullopt;
    auto [afterId, e2] = std::from_chars(afterPid + 1, end, hwnd.id);
    if (e2 != std::errc() || afterId == end || *afterId != '.')
        return std::nullopt;
    if (hwnd.pid == 0 || hwnd.id == 0)
        return std::nullopt;
    return hwnd;
}

bool ProcessGone(std::uint32_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveEndpointFiles(const fs::path& folder, HWND hwnd) {
    const std::string base = EndpointName(hwnd.pid, hwnd.id);
    std::error_code ec;
    // The .info goes first: a reader that still finds it then finds the socket too, or sees
    // the window as gone.
    fs::remove(folder / (base + ".info"), ec);
    fs::remove(folder / (base + ".info.tmp"), ec);
    fs::remove(folder / (base + ".sock"), ec);
}

std::optional<EndpointInfo> ReadInfoFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    EndpointInfo info;
    if (!std::getline(in, info.title) || !std::getline(in, info.className))
        return std::nullopt;
    return info;
}

bool WriteInfoFile(const fs::path& path, std::string_view title, std::string_view className) {
    // Written beside and renamed into place, so a reader never sees half a file.
    const fs::path temp = fs::path(path).concat(".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return false;
    const std::string text = std::string(title) + "\n" + std::string(className) + "\n";
    const bool written =
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = fd.reset();
    if (written && closed && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

void PutLittleEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t GetLittleEndian(const std::uint8_t* in, int bytes) {
    return bytes == 4 ? platform::LoadLe<std::uint32_t>(in) : platform::LoadLe<std::uint64_t>(in);
}

// Whether a datagram comes from this user (or root), by the credentials the kernel attached;
// descriptors a sender passed along are closed unread.
bool FromTrustedSender(msghdr& header) {
    bool trusted = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
            trusted = cred.uid == ::getuid() || cred.uid == 0;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                Fd unwanted(passed);  // closed as it goes out of scope
            }
        }
    }
    return trusted;
}

gboolean OnDatagram(gint fd, GIOCondition, gpointer data) {
    const HWND hwnd = LocalHandle(GPOINTER_TO_UINT(data));
    for (;;) {
        // One byte more than a message, so that a longer datagram shows itself.
        std::array<std::uint8_t, kDatagramSize + 1> buffer;
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))>
            control;
        msghdr header{};
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (!FromTrustedSender(header) || n != static_cast<ssize_t>(kDatagramSize))
            continue;
        const auto message = static_cast<UINT>(GetLittleEndian(buffer.data(), 4));
        // Other processes may only send private messages.
        if (message < WM_APP)
            continue;
        if (FindLocal(hwnd) == nullptr)
            continue;
        PostLocal(hwnd, message, GetLittleEndian(buffer.data() + 4, 8),
                  static_cast<LPARAM>(GetLittleEndian(buffer.data() + 12, 8)));
    }
    return G_SOURCE_CONTINUE;
}

// The endpoints of this process as a signal handler may read them: fixed slots of plain paths,
// each published by its flag once written. A process told to end by a signal it leaves to its
// default action (the client does not handle SIGTERM) takes its endpoints along first.
constexpr std::size_t kSignalSlots = 32;
constexpr std::size_t kSlotPathBytes = 512;
struct SignalSlot {
    std::atomic<bool> live{false};
    pid_t owner = 0;
    char socketPath[kSlotPathBytes] = {};
    char infoPath[kSlotPathBytes] = {};
};
SignalSlot gSignalSlots[kSignalSlots];
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnEndSignal(int signal) {
    const int savedErrno = errno;
    const pid_t self = ::getpid();
    for (SignalSlot& slot : gSignalSlots) {
        if (slot.live.load(std::memory_order_acquire) && slot.owner == self) {
            ::unlink(slot.infoPath);
            ::unlink(slot.socketPath);
        }
    }
    errno = savedErrno;
    // The handler was reset on entry and the signal is not blocked: it ends the process now,
    // as it would have without us.
    ::raise(signal);
}

// Only where nobody else handles the signal (the session-end watch takes it over for itself).
void CatchEndSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : kEndSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction action {};
            action.sa_handler = OnEndSignal;
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// The slot taken, or -1 when the paths do not fit or all slots are used.
int PublishForSignals(const fs::path& socketPath, const fs::path& infoPath) {
    const std::string socketText = socketPath.string();
    const std::string infoText = infoPath.string();
    if (socketText.size() >= kSlotPathBytes || infoText.size() >= kSlotPathBytes)
        return -1;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kSignalSlots; ++i) {
        SignalSlot& slot = gSignalSlots[i];
        if (slot.live.load(std::memory_order_relaxed))
            continue;
        slot.owner = ::getpid();
        std::memcpy(slot.socketPath, socketText.c_str(), socketText.size() + 1);
        std::memcpy(slot.infoPath, infoText.c_str(), infoText.size() + 1);
        slot.live.store(true, std::memory_order_release);
        CatchEndSignals();
        return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

Endpoint::Endpoint(UniqueFd fd, fs::path socketPath, fs::path infoPath)
    : fd_(std::move(fd)),
      socketPath_(std::move(socketPath)),
      infoPath_(std::move(infoPath)),
      owner_(::getpid()) {}

std::unique_ptr<Endpoint> Endpoint::Bind(std::uint32_t windowId, std::string_view title,
                                         std::string_view className) {
    // The .info file holds one line each.
    if (title.find('\n') != std::string_view::npos ||
        className.find('\n') != std::string_view::npos)
        return nullptr;
    const fs::path folder = EndpointFolder();
    if (!EnsureFolder(folder, 0700))
        return nullptr;
    const std::string base = EndpointName(static_cast<std::uint32_t>(::getpid()), windowId);
    const fs::path socketPath = folder / (base + ".sock");
    const fs::path infoPath = folder / (base + ".info");

    Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
        return nullptr;
    // A file of this name belongs to an earlier process that had our process id.
    ::unlink(socketPath.c_str());
    const UnixAddress address(socketPath);
    if (!address.valid() || ::bind(fd.get(), address.get(), address.size()) != 0)
        return nullptr;
    if (!WriteInfoFile(infoPath, title, className)) {
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    std::unique_ptr<Endpoint> endpoint(new Endpoint(std::move(fd), socketPath, infoPath));
    endpoint->source_ =
        g_unix_fd_add(endpoint->fd_.get(), G_IO_IN, OnDatagram, GUINT_TO_POINTER(windowId));
    endpoint->signalSlot_ = PublishForSignals(socketPath, infoPath);
    return endpoint;
}

Endpoint::~Endpoint() {
    if (owner_ == ::getpid()) {
        if (signalSlot_ >= 0)
            gSignalSlots[signalSlot_].live.store(false, std::memory_order_release);
        if (source_ != 0)
            g_source_remove(source_);
        ::unlink(infoPath_.c_str());
        ::unlink(socketPath_.c_str());
    }
}

bool PostToEndpoint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const fs::path path = EndpointFolder() / (EndpointName(hwnd.pid, hwnd.id) + ".sock");
    std::array<std::uint8_t, kDatagramSize> datagram;
    PutLittleEndian(datagram.data(), message, 4);
    PutLittleEndian(datagram.data() + 4, wParam, 8);
    PutLittleEndian(datagram.data() + 12, static_cast<std::uint64_t>(lParam), 8);

    const Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const UnixAddress address(path);
    if (fd.get() < 0 || !address.valid()) {
        SetLastErrorFromErrno();
        return false;
    }
    ssize_t n;
    do {
        n = ::sendto(fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     address.get(), address.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(datagram.size()))
        return true;
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            break;
        case EAGAIN:
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            break;
        default:
            SetLastErrorFromErrno();
            break;
    }
    return false;
}

std::optional<EndpointInfo> ReadEndpointInfo(HWND hwnd) {
    if (ProcessGone(hwnd.pid))
        return std::nullopt;
    return ReadInfoFile(EndpointFolder() / (EndpointName(hwnd.pid, hwnd.id) + ".info"));
}

std::vector<HWND> FindEndpoints(std::string_view className, std::string_view title) {
    const fs::path folder = EndpointFolder();
    std::map<std::pair<std::uint32_t, std::uint32_t>, bool> entries;  // handle -> has .info
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (const auto hwnd = ParseEndpointName(name)) {
            bool& hasInfo = entries[{hwnd->pid, hwnd->id}];
            hasInfo = hasInfo || name.ends_with(".info");
        }
    }
    std::vector<HWND> found;
    for (const auto& [key, hasInfo] : entries) {
        const HWND hwnd{key.first, key.second};
        if (ProcessGone(hwnd.pid)) {
            RemoveEndpointFiles(folder, hwnd);
            continue;
        }
        if (!hasInfo)
            continue;  // being made, or being removed
        const std::string base = EndpointName(hwnd.pid, hwnd.id);
        const auto info = ReadInfoFile(folder / (base + ".info"));
        if (!info || info->title != title || info->className != className)
            continue;
        // A socket nobody listens on is left over from a process whose id was given again.
        const Fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const UnixAddress address(folder / (base + ".sock"));
        if (probe.get() < 0 || !address.valid())
            continue;
        if (::connect(probe.get(), address.get(), address.size()) != 0) {
            if (errno == ECONNREFUSED || errno == ENOENT)
                RemoveEndpointFiles(folder, hwnd);
            continue;
        }
        found.push_back(hwnd);
    }
    return found;
}

}  // namespace platform::window_internal
