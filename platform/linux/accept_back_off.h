#pragma once
// A server whose accept fails because descriptors or memory ran out: the connection stays in the
// queue and the listening socket stays ready, so going straight back to its poll would spin. It
// pauses accepting instead, says why, and keeps serving what it has open.
#include <poll.h>

#include <span>
#include <string>

namespace platform::detail {

// Whether an accept failure calls for the pause; the others are a peer that gave up before it
// was accepted, and the next connection can be taken at once.
bool AcceptNeedsBackOff(int error);
// The line that says why accepting pauses.
std::string AcceptBackOffNotice(int error);
// Pauses long enough not to spin and short enough that a freed descriptor is soon used; ends
// early when one of watched becomes ready. Whether one did.
bool PauseAccepting(std::span<pollfd> watched);

}  // namespace platform::detail
