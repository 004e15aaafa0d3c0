#pragma once
// Named mutexes: "Name" is local to the caller's session, "Global\Name" is machine-wide. A mutex
// exists while some handle to it is open; a process that ends, even by a crash, closes its
// handles and releases what it owned.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/last_error.h"

namespace platform {

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

class NamedMutex {
  public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex or opens the existing one. On success the last error is
    // ERROR_ALREADY_EXISTS when it existed before, else ERROR_SUCCESS; on failure the reason.
    static NamedMutex Create(std::string_view name);
    // Opens an existing mutex with full access; fails with ERROR_FILE_NOT_FOUND when none exists
    // and ERROR_ACCESS_DENIED when it exists but this user may not open it.
    static NamedMutex Open(std::string_view name);

    bool valid() const { return fd_ >= 0; }
    // Takes ownership: WAIT_OBJECT_0, or WAIT_TIMEOUT when another handle owns it for longer than
    // timeoutMs (0 tries once, INFINITE waits), or WAIT_FAILED.
    std::uint32_t Wait(std::uint32_t timeoutMs);
    // Gives ownership back; false with ERROR_NOT_OWNER when this handle does not own it.
    bool Release();
    void Close();

  private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint32_t owned_ = 0;
};

}  // namespace platform
