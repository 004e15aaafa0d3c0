#pragma once
// Named mutexes: "Name" is local to the caller's session, "Global\Name" is machine-wide. A mutex
// exists while some handle to it is open; a process that ends, even by a crash, closes its
// handles and releases what it owned. Only the creator's account can open a mutex or make one
// exist; any account can tell whether a machine-wide one exists.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/last_error.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

class NamedMutex {
  public:
    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex or opens the existing one; the mutex tells which (alreadyExisted).
    static Result<NamedMutex> Create(std::string_view name);
    // Opens an existing mutex with full access; fails with ERROR_FILE_NOT_FOUND when none exists
    // and ERROR_ACCESS_DENIED when it exists but this user may not open it.
    static Result<NamedMutex> Open(std::string_view name);

    bool valid() const { return fd_.valid(); }
    // Whether Create found the mutex existing (Windows' ERROR_ALREADY_EXISTS).
    bool alreadyExisted() const { return existed_; }
    // Takes ownership: WAIT_OBJECT_0, or WAIT_TIMEOUT when another handle owns it for longer than
    // timeoutMs (0 tries once, INFINITE waits), or WAIT_FAILED.
    std::uint32_t Wait(std::uint32_t timeoutMs);
    // Gives ownership back; false with ERROR_NOT_OWNER when this handle does not own it.
    [[nodiscard]] bool Release();
    void Close();

  private:
    explicit NamedMutex(UniqueFd fd) : fd_(std::move(fd)) {}
    // Shows other accounts that a machine-wide mutex exists, for as long as this handle is open.
    [[nodiscard]] bool Announce(const std::string& lockPath);

    UniqueFd fd_;
    std::uint32_t owned_ = 0;
    bool existed_ = false;
    UniqueFd marker_;  // a listening socket beside the lock file
    std::string markerPath_;
    int markerOwner_ = 0;  // the process that made it; a forked child leaves it alone
};

}  // namespace platform
