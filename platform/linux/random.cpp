/*
 * Fills a buffer with kernel random bytes, asking again until it is full or a call fails with
 * anything but an interruption.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

Result<void> FillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailureFromErrno();
        }
        // getrandom may return fewer bytes than asked, so the next call asks only for the rest.
        done += static_cast<std::size_t>(n);
    }
    return Ok();
}

}  // namespace platform
