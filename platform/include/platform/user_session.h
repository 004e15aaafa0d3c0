#pragma once
// The users of the session table as the service sees them: the console session, the user of a
// session (the counterpart of a user token) and that user's own environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a session's user token carries here: who the user is and where the session shows.
struct SessionUser {
    std::uint32_t sessionId = 0;
    std::string sessionName;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;  // supplementary groups, the primary one included
    std::string userName;
    std::string home;
    std::string shell;
    std::filesystem::path runtimeDir;  // XDG_RUNTIME_DIR
    std::string display;               // DISPLAY for an X11 session
    std::string waylandDisplay;        // WAYLAND_DISPLAY for a Wayland session
};

// The session that seat0 shows (ACTIVE= of <sysroot>/run/systemd/seats/seat0); 0 when there is
// none or no user has it.
std::uint32_t WTSGetActiveConsoleSessionId();

// The session's name in the table for an id; nullopt when no session has that id.
[[nodiscard]] std::optional<std::string> SessionNameFromId(std::uint32_t sessionId);

// The user of a session. nullopt with ERROR_NO_TOKEN when the session is gone, closing, or not
// a user's session, or its user is unknown to the system.
[[nodiscard]] std::optional<SessionUser> WTSQueryUserToken(std::uint32_t sessionId);

// The user's environment as a login would set it (CreateEnvironmentBlock without the caller's
// own): HOME, USER, LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR, XDG_SESSION_ID, DISPLAY or
// WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, and the locale of the system. "NAME=value" entries.
std::vector<std::string> CreateEnvironmentBlock(const SessionUser& user);

}  // namespace platform
