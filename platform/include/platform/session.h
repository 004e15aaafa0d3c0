#pragma once
// Session ids: systemd session names that are decimal numbers are used as they are; any other
// name maps to a stable number at or above 0x10000, the same in every program.
#include <cstdint>
#include <string_view>

namespace platform {

std::uint32_t SessionIdFromName(std::string_view name);
// The session of this process (XDG_SESSION_ID); 0 when the process has none.
std::uint32_t CurrentSessionId();

}  // namespace platform
