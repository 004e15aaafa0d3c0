/*
 * Swaps in a descriptor and closes the old one, returning false if that close fails.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

bool UniqueFd::reset(int fd) {
    const int old = std::exchange(fd_, fd);
    // A negative old value means nothing was held, so there is nothing to close and the result is
    // true.
    return old < 0 || ::close(old) == 0;
}

}  // namespace platform
