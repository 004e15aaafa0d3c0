/*
 * Builds the user context of a logind-style session from state files under the system root. The
 * active console session comes from seat0's ACTIVE field, and numeric ids map to session names by
 * scanning the session table. WTSQueryUserToken takes only the UID from the session file; the
 * name, groups, home and shell come from the password and group databases. Every refusal sets
 * ERROR_NO_TOKEN. CreateEnvironmentBlock then turns the resulting SessionUser into KEY=value
 * strings for a program started in that session.
 */
#include "platform/user_session.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/session_table.h"

namespace platform {
namespace {

std::optional<std::uint32_t> ParseUid(const std::string& text) {
    // Only 1 to 10 plain decimal digits reach stoul, so signs, spaces and prefixes are refused.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    // "4294967294" is the largest value accepted, and "4294967295" is rejected.
    if (value > 0xFFFFFFFEul)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<SessionUser> NoToken() {
    SetLastError(ERROR_NO_TOKEN);
    return std::nullopt;
}

}  // namespace

// Returns 0 when seat0 has no readable active session or that session is closing, and
// SessionNameFromId treats 0 as no session.
std::uint32_t WTSGetActiveConsoleSessionId() {
    const std::string active =
        StateField(ReadStateFile(SysrootPath("run/systemd/seats/seat0")), "ACTIVE");
    const auto session = ReadStateFile(SessionFilePath(active));
    if (!session || StateField(session, "STATE") == "closing")
        return 0;
    return SessionIdFromName(active);
}

std::optional<std::string> SessionNameFromId(std::uint32_t sessionId) {
    if (sessionId == 0)
        return std::nullopt;
    std::error_code ec;
    // Directory errors go into ec, so a missing table folder yields no match instead of throwing;
    // the first name whose id matches wins.
    for (const auto& entry : std::filesystem::directory_iterator(SessionTableFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (IsSessionName(name) && SessionIdFromName(name) == sessionId)
            return name;
    }
    return std::nullopt;
}

std::optional<SessionUser> WTSQueryUserToken(std::uint32_t sessionId) {
    const auto name = SessionNameFromId(sessionId);
    if (!name)
        return NoToken();
    const auto session = ReadStateFile(SessionFilePath(*name));
    const std::string cls = StateField(session, "CLASS");
    // An empty CLASS is accepted, and only an explicit class other than "user" is refused.
    if (!session || StateField(session, "STATE") == "closing" || (!cls.empty() && cls != "user"))
        return NoToken();
    const auto uid = ParseUid(StateField(session, "UID"));
    if (!uid)
        return NoToken();

    // The user as the system knows it, never as the session file claims beyond its number.
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A nonzero result, including a buffer too small for the entry, and a missing entry (found
    // stays null) both end in NoToken.
    if (::getpwuid_r(*uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return NoToken();

    SessionUser user;
    user.sessionId = sessionId;
    user.sessionName = *name;
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    user.userName = pw.pw_name;
    // A null home falls back to "/", and a null or empty shell falls back to /bin/sh.
    user.home = pw.pw_dir != nullptr ? pw.pw_dir : "/";
    user.shell = pw.pw_shell != nullptr && *pw.pw_shell != '\0' ? pw.pw_shell : "/bin/sh";

    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When 64 slots are too few, getgrouplist fails and sets count to the number needed; for
    // example, a user in 70 groups gets a 70-slot retry.
    if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.userName.c_str(), user.gid, groups.data(), &count) < 0)
            count = 0;
    }
    // After a successful call count holds the real number, so the vector shrinks to it; if both
    // calls failed, only the primary group is kept.
    groups.resize(static_cast<std::size_t>(count));
    if (groups.empty())
        groups.push_back(user.gid);
    user.groups.assign(groups.begin(), groups.end());

    const std::string runtime = StateField(
        ReadStateFile(SysrootPath("run/systemd/users/" + std::to_string(user.uid))), "RUNTIME");
    // Without a RUNTIME field, uid 1000 gets run/user/1000 under the system root.
    user.runtimeDir = runtime.empty() ? SysrootPath("run/user/" + std::to_string(user.uid))
                                      : std::filesystem::path(runtime);
    const std::string display = StateField(session, "DISPLAY");
    if (StateField(session, "TYPE") == "wayland") {
        // A Wayland session's compositor starts inside the session, after logind has announced
        // it: until its socket is there the session has no desktop to start a program on.
        user.waylandDisplay = display.empty() ? "wayland-0" : display;
        std::error_code ec;
        if (!std::filesystem::exists(user.runtimeDir / user.waylandDisplay, ec))
            return NoToken();
    } else {
        // Non-Wayland sessions copy DISPLAY as is, so it may be empty and is then left out of the
        // environment.
        user.display = display;
    }
    return user;
}

std::vector<std::string> CreateEnvironmentBlock(const SessionUser& user) {
    std::vector<std::string> env = {
        "HOME=" + user.home,
        "USER=" + user.userName,
        "LOGNAME=" + user.userName,
        "SHELL=" + user.shell,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + user.runtimeDir.string(),
        "XDG_SESSION_ID=" + user.sessionName,
    };
    // WTSQueryUserToken fills only one of the two display fields.
    if (!user.display.empty())
        env.push_back("DISPLAY=" + user.display);
    if (!user.waylandDisplay.empty())
        env.push_back("WAYLAND_DISPLAY=" + user.waylandDisplay);
    // The user's manager serves the bus there where the system has it do so; the session may
    // be told of the bus before the manager has finished starting.
    const auto bus = user.runtimeDir / "bus";
    std::error_code ec;
    // The bus socket may not exist yet, so an installed dbus.socket unit alone is enough to
    // announce its path.
    if (std::filesystem::exists(bus, ec) ||
        std::filesystem::exists(SysrootPath("usr/lib/systemd/user/dbus.socket"), ec))
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
    // The system's locale, as a login reads it.
    for (const char* file : {"etc/locale.conf", "etc/default/locale"}) {
        const auto locale = ReadStateFile(SysrootPath(file));
        bool any = false;
        for (const char* key : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            std::string value = StateField(locale, key);
            // LANG="C.UTF-8" becomes C.UTF-8; a bare pair of quotes becomes empty and is skipped.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) {
                env.push_back(std::string(key) + "=" + value);
                any = true;
            }
        }
        if (any)
            break;
    }
    // Tests and the demo keep their system root in the user's programs.
    if (Sysroot() != "/")
        env.push_back("ORVANTA_SYSROOT=" + Sysroot().string());
    return env;
}

}  // namespace platform
