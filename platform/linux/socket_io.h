#pragma once
// Whole-buffer sends and receives on a stream socket, shared by both ends of the device socket:
// blocking ones, and ones on a non-blocking socket that give up at a deadline.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace platform::detail {

inline bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool RecvAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class Transfer { Done, Broken, TimedOut };
using Deadline = std::chrono::steady_clock::time_point;

// Waits until fd is ready for events or the deadline passes.
inline Transfer WaitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Transfer::TimedOut;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n > 0)
            return Transfer::Done;
        if (n < 0 && errno != EINTR)
            return Transfer::Broken;
    }
}

// Moves a whole buffer through a non-blocking socket: send when out, else receive.
inline Transfer TransferAll(int fd, std::uint8_t* data, std::size_t size, bool out,
                            Deadline deadline) {
    while (size > 0) {
        const ssize_t n = out ? ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return Transfer::Broken;
        if (errno == EINTR)
            continue;
        if (const Transfer t = WaitReady(fd, out ? POLLOUT : POLLIN, deadline); t != Transfer::Done)
            return t;
    }
    return Transfer::Done;
}

inline std::uint32_t GetU32(const std::uint8_t* p) {
    return platform::LoadLe<std::uint32_t>(p);
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace platform::detail
