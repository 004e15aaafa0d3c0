/*
 * Turns a session name into a numeric id: all-digit names keep their value, other names are
 * hashed, and CurrentSessionId applies this to XDG_SESSION_ID, giving 0 when it is unset or empty.
 */
#include "platform/session.h"

#include <cstdlib>
#include <string>

namespace platform {

std::uint32_t SessionIdFromName(std::string_view name) {
    // At most nine digits, so the value always fits in 32 bits; "12" gives 12.
    bool numeric = !name.empty() && name.size() <= 9;
    for (char c : name)
        numeric = numeric && c >= '0' && c <= '9';
    if (numeric)
        return static_cast<std::uint32_t>(std::stoul(std::string(name)));
    // FNV-1a keeps the mapping stable across programs and runs.
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // Hashed ids fall from 0x10000 up to 0x7FFFFFFE.
    return 0x10000u + hash % (0x7FFFFFFFu - 0x10000u);
}

std::uint32_t CurrentSessionId() {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0')
        return 0;
    return SessionIdFromName(id);
}

}  // namespace platform
