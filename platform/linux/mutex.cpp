#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "platform/session.h"

namespace platform {
namespace fs = std::filesystem;

// Each handle is an open file description of the mutex's lock file. Byte 0 carries a shared lock
// per handle (the mutex exists while one is held); byte 1 carries the owner's exclusive lock.
// Open-file-description locks are per handle, not per process, and vanish with the process.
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

NamedMutex::~NamedMutex() {
    Close();
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = 0;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        owned_ = other.owned_;
        other.fd_ = -1;
        other.owned_ = 0;
    }
    return *this;
}

void NamedMutex::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    owned_ = 0;
}

NamedMutex NamedMutex::Create(std::string_view name) {
    bool global = false;
    const auto path = LockPath(name, global);
    if (!path) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // The global folder is made by the service (root) and readable by all; session folders are
    // the user's own.
    if (!EnsureFolder(path->parent_path(), global ? 0755 : 0700)) {
        SetLastErrorFromErrno();
        return {};
    }
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return {};
    }
    NamedMutex m(fd);
    // Whoever gets the exclusive lock on byte 0 is the creator; it then turns it into the shared
    // lock every handle holds. fcntl converts the lock atomically, so no other creator slips in.
    bool existed = false;
    if (!Lock(fd, F_WRLCK, kExistByte, false)) {
        existed = true;
    }
    if (!Lock(fd, F_RDLCK, kExistByte, true)) {
        SetLastErrorFromErrno();
        return {};
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return m;
}

NamedMutex NamedMutex::Open(std::string_view name) {
    bool global = false;
    const auto path = LockPath(name, global);
    if (!path) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != EACCES && errno != EPERM) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                             : ErrorFromErrno(errno));
            return {};
        }
        // Not ours to open: it is "access denied" only while the mutex exists.
        const int probe = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const bool held = probe >= 0 && Held(probe);
        if (probe >= 0)
            ::close(probe);
        SetLastError(held || probe < 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return {};
    }
    NamedMutex m(fd);
    if (!Held(fd)) {
        // A lock file that no live handle holds is what a past mutex left behind.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    if (!Lock(fd, F_RDLCK, kExistByte, true)) {
        SetLastErrorFromErrno();
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return m;
}

std::uint32_t NamedMutex::Wait(std::uint32_t timeoutMs) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (owned_ > 0) {
        // Windows mutexes are recursive for their owner.
        ++owned_;
        return WAIT_OBJECT_0;
    }
    if (timeoutMs == INFINITE) {
        if (!Lock(fd_, F_WRLCK, kOwnerByte, true)) {
            SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        owned_ = 1;
        return WAIT_OBJECT_0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Lock(fd_, F_WRLCK, kOwnerByte, false)) {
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
    if (fd_ < 0 || owned_ == 0) {
        SetLastError(fd_ < 0 ? ERROR_INVALID_HANDLE : ERROR_NOT_OWNER);
        return false;
    }
    if (--owned_ == 0)
        Lock(fd_, F_UNLCK, kOwnerByte, false);
    return true;
}

}  // namespace platform
