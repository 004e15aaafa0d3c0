#pragma once
// Shares of a local server's connections among the users that open them: each user may hold a
// few, all users together a bounded number, and root has a reserve of its own, so that no user
// can lock everyone else, or the administrator, out by holding idle connections.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform::detail {

struct PeerLimits {
    std::size_t perUser;   // connections one user other than root may hold
    std::size_t allUsers;  // all users other than root together
    std::size_t root;      // root's own, which no other user can take
};

class PeerShare {
  public:
    explicit PeerShare(PeerLimits limits) : limits_(limits) {}

    // Takes a place for a connection of uid; nullopt when uid may take one, else the line that
    // says why not.
    std::optional<std::string> Take(uid_t uid);
    // Gives back a place Take gave.
    void Give(uid_t uid);

  private:
    PeerLimits limits_;
    std::map<uid_t, std::size_t> held_;
    std::size_t users_ = 0;  // held by users other than root
};

// The user at the other end of a connected local socket.
std::optional<uid_t> PeerUid(int fd);

}  // namespace platform::detail
