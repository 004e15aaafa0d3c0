/*
 * Sorts accept failures into those that need a pause, words the notice, and waits on the watched
 * descriptors for at most kAcceptBackOffMs.
 */
#include "platform/linux/accept_back_off.h"

#include <cerrno>
#include <cstring>

namespace platform::detail {
namespace {

constexpr int kAcceptBackOffMs = 200;

}  // namespace

bool AcceptNeedsBackOff(int error) {
    return error != EINTR && error != ECONNABORTED && error != EAGAIN && error != EWOULDBLOCK &&
           error != EPROTO;
}

std::string AcceptBackOffNotice(int error) {
    return std::string("cannot accept a connection (") + std::strerror(error) +
           "); serving the open ones and trying again shortly";
}

bool PauseAccepting(std::span<pollfd> watched) {
    // A timeout (0) and a poll error (-1) both answer false.
    return ::poll(watched.data(), watched.size(), kAcceptBackOffMs) > 0;
}

}  // namespace platform::detail
