#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/session.h"

namespace platform {
namespace fs = std::filesystem;

// Each handle is an open file description of the mutex's lock file. Byte 0 carries a shared lock
// per handle (the mutex exists while one is held); byte 1 carries the owner's exclusive lock.
// Open-file-description locks are per handle, not per process, and vanish with the process.
//
// The lock file is its creator's alone (0600): an account that could open it could also lock it
// and so make the mutex look held, or keep its owner from taking it. Other accounts learn whether
// a machine-wide mutex exists from markers beside it, "<name>.live-<pid>-<n>": a listening socket
// per handle, which only the folder's owner can make and which stops answering when its process
// ends, however it ends.
namespace {

constexpr off_t kExistByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

bool Lock(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// True when some handle (of any process) holds a lock on byte 0.
bool Held(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kExistByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

std::string MarkerPrefix(const fs::path& lockPath) {
    return lockPath.filename().replace_extension().string() + ".live-";
}

// Whether a marker's socket is served. A full queue or a socket not yet opened to all counts as
// served: only its maker could have put it there.
bool MarkerAnswers(const fs::path& marker) {
    sockaddr_un addr{};
    const std::string text = marker.string();
    if (text.size() >= sizeof(addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return false;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
        return true;
    return errno == EAGAIN || errno == EACCES || errno == EINPROGRESS;
}

// Calls visit with each marker of a lock file.
template <typename Visit>
void ForEachMarker(const fs::path& lockPath, Visit visit) {
    const std::string prefix = MarkerPrefix(lockPath);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(lockPath.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
            name.find_first_not_of("0123456789-", prefix.size()) == std::string::npos)
            visit(entry.path());
    }
}

// Whether any handle announces the mutex of a lock file this account cannot open.
bool AnnouncedHeld(const fs::path& lockPath) {
    bool held = false;
    ForEachMarker(lockPath,
                  [&held](const fs::path& marker) { held = held || MarkerAnswers(marker); });
    return held;
}

// The lock file of a name; nullopt for a name that cannot be a file name.
std::optional<fs::path> LockPath(std::string_view name, bool& global) {
    global = name.rfind(kGlobalPrefix, 0) == 0;
    if (global)
        name.remove_prefix(kGlobalPrefix.size());
    else if (name.rfind(kLocalPrefix, 0) == 0)
        name.remove_prefix(kLocalPrefix.size());
    if (name.empty() || name.size() > 200 || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    const fs::path folder =
        global ? GlobalMutexFolder() : SessionRuntimeFolder(CurrentSessionId()) / "mutex";
    return folder / (std::string(name) + ".lock");
}

}  // namespace

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, 0)),
      existed_(std::exchange(other.existed_, false)),
      marker_(std::move(other.marker_)),
      markerPath_(std::move(other.markerPath_)),
      markerOwner_(std::exchange(other.markerOwner_, 0)) {
    other.markerPath_.clear();
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        owned_ = std::exchange(other.owned_, 0);
        existed_ = std::exchange(other.existed_, false);
        marker_ = std::move(other.marker_);
        markerPath_ = std::exchange(other.markerPath_, std::string());
        markerOwner_ = std::exchange(other.markerOwner_, 0);
    }
    return *this;
}

void NamedMutex::Close() {
    if (!markerPath_.empty() && markerOwner_ == ::getpid())
        ::unlink(markerPath_.c_str());
    markerPath_.clear();
    marker_.reset();
    fd_.reset();
    owned_ = 0;
    existed_ = false;
}

bool NamedMutex::Announce(const std::string& lockPath) {
    static std::atomic<std::uint32_t> serial{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const fs::path folder = fs::path(lockPath).parent_path();
    const std::string path = (folder / (MarkerPrefix(lockPath) + tag)).string();
    // Made ready under a name no one looks for and then renamed, so that a marker that can be
    // seen always answers.
    const std::string temp = (folder / (".new-" + tag)).string();
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path) || temp.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(temp.c_str());  // left by an earlier process with our process id
    if (!fd.valid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return false;
    if (::chmod(temp.c_str(), 0666) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    marker_ = std::move(fd);
    markerPath_ = path;
    markerOwner_ = ::getpid();
    return true;
}

Result<NamedMutex> NamedMutex::Create(std::string_view name) {
    bool global = false;
    const auto path = LockPath(name, global);
    if (!path) {
        return Failure{ERROR_INVALID_NAME};
    }
    // The global folder is made by the service (root) and readable by all; session folders are
    // the user's own.
    if (!EnsureFolder(path->parent_path(), global ? 0755 : 0700)) {
        return FailureFromErrno();
    }
    NamedMutex m(UniqueFd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)));
    if (!m.valid()) {
        return FailureFromErrno();
    }
    const int fd = m.fd_.get();
    // A lock file made readable to others by an earlier version is made private again.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    // Whoever gets the exclusive lock on byte 0 is the creator; it then turns it into the shared
    // lock every handle holds. fcntl converts the lock atomically, so no other creator slips in.
    bool existed = false;
    if (!Lock(fd, F_WRLCK, kExistByte, false)) {
        existed = true;
    }
    if (!Lock(fd, F_RDLCK, kExistByte, true)) {
        return FailureFromErrno();
    }
    if (global) {
        // Markers nobody serves any more are what crashed holders left behind.
        ForEachMarker(*path, [](const fs::path& marker) {
            if (!MarkerAnswers(marker))
                ::unlink(marker.c_str());
        });
        if (!m.Announce(path->string())) {
            return FailureFromErrno();
        }
    }
    m.existed_ = existed;
    return m;
}

Result<NamedMutex> NamedMutex::Open(std::string_view name) {
    bool global = false;
    const auto path = LockPath(name, global);
    if (!path) {
        return Failure{ERROR_INVALID_NAME};
    }
    NamedMutex m(UniqueFd(::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)));
    if (!m.valid()) {
        if (errno != EACCES && errno != EPERM) {
            return Failure{errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                               : ErrorFromErrno(errno)};
        }
        // Not ours to open: it is "access denied" only while the mutex exists.
        return Failure{!global || AnnouncedHeld(*path) ? ERROR_ACCESS_DENIED
                                                       : ERROR_FILE_NOT_FOUND};
    }
    const int fd = m.fd_.get();
    if (!Held(fd)) {
        // A lock file that no live handle holds is what a past mutex left behind.
        return Failure{ERROR_FILE_NOT_FOUND};
    }
    if (!Lock(fd, F_RDLCK, kExistByte, true) || (global && !m.Announce(path->string()))) {
        return FailureFromErrno();
    }
    return m;
}

std::uint32_t NamedMutex::Wait(std::uint32_t timeoutMs) {
    if (!fd_.valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (owned_ > 0) {
        // Windows mutexes are recursive for their owner.
        ++owned_;
        return WAIT_OBJECT_0;
    }
    if (timeoutMs == INFINITE) {
        if (!Lock(fd_.get(), F_WRLCK, kOwnerByte, true)) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        owned_ = 1;
        return WAIT_OBJECT_0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Lock(fd_.get(), F_WRLCK, kOwnerByte, false)) {
            owned_ = 1;
            return WAIT_OBJECT_0;
        }
        if (errno != EAGAIN && errno != EACCES) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool NamedMutex::Release() {
    if (!fd_.valid() || owned_ == 0) {
        SetLastError(!fd_.valid() ? ERROR_INVALID_HANDLE : ERROR_NOT_OWNER);
        return false;
    }
    if (--owned_ == 0)
        Lock(fd_.get(), F_UNLCK, kOwnerByte, false);
    return true;
}

}  // namespace platform
