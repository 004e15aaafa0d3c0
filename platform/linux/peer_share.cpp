/*
 * Counts connections per peer uid against PeerLimits. Take either grants a place or returns the
 * reason for refusing, Give returns a place, and PeerUid reads the uid at the other end of a
 * socket.
 */
#include "platform/linux/peer_share.h"

#include <sys/socket.h>

namespace platform::detail {

std::optional<std::string> PeerShare::Take(uid_t uid) {
    const auto it = held_.find(uid);
    const std::size_t held = it == held_.end() ? 0 : it->second;
    // Root is checked only against its own limit, never against the all-users total, so other
    // users cannot use up root's reserve.
    if (uid == 0) {
        if (held >= limits_.root)
            return "root holds " + std::to_string(held) + " connections, the most it may";
    } else if (held >= limits_.perUser) {
        return "user " + std::to_string(uid) + " holds " + std::to_string(held) +
               " connections, the most one user may";
    } else if (users_ >= limits_.allUsers) {
        return std::to_string(users_) + " connections of users are open, the most served at once";
    }
    ++held_[uid];
    if (uid != 0)
        ++users_;
    return std::nullopt;
}

void PeerShare::Give(uid_t uid) {
    const auto it = held_.find(uid);
    // An unknown uid or a zero count is ignored, so an unmatched Give cannot push any count below
    // zero.
    if (it == held_.end() || it->second == 0)
        return;
    if (--it->second == 0)
        held_.erase(it);
    if (uid != 0)
        --users_;
}

std::optional<uid_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return cred.uid;
}

}  // namespace platform::detail
